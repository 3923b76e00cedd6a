// quillonex_phone_sim: a stand-in for the phone's camera application.
// Listens on the stream port and serves one desktop at a time until stopped
// with SIGINT or SIGTERM. Prints "listening on port N" once it accepts.
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>

#include "phone_session.h"
#include "platform/log.h"

namespace {

using namespace quillonex;
using namespace quillonex::phone_sim;
using asio::ip::tcp;

asio::awaitable<void> accept_desktops(tcp::acceptor& acceptor, const SimOptions& options) {
  for (;;) {
    asio::error_code error;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      log::get("quillonex_phone_sim")->warn("accept failed: {}", error.message());
      continue;
    }
    // One desktop at a time, as a phone does.
    co_await serve_desktop(std::move(socket), options);
  }
}

void install_logging() {
  if (std::getenv(log::kFilterVariable)) {
    log::install(log::filter_from_environment());
  } else {
    log::install(*log::LogFilter::parse("quillonex_phone_sim=info,quillonex_transport=info"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  CLI::App app{"Quillonex phone simulator: streams like a phone's camera application"};
  app.add_option("--port", options.port, "stream port to listen on (0: any free port)")->capture_default_str();
  app.add_option("--bind", options.bind_address, "address to listen on")->capture_default_str();
  app.add_option("--name", options.name, "display name sent in the HelloAck")->capture_default_str();
  app.add_flag("--no-e2ee", [&options](std::int64_t) { options.e2ee = false; }, "decline end-to-end encryption");
  app.add_option("--telemetry-interval", options.telemetry_interval_s, "seconds between Telemetry frames")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  install_logging();

  asio::io_context io;
  asio::error_code error;
  const auto address = asio::ip::make_address(options.bind_address, error);
  if (error) {
    std::cerr << "invalid --bind address '" << options.bind_address << "': " << error.message() << "\n";
    return 2;
  }
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(address, options.port);
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    std::cerr << "cannot listen on " << options.bind_address << ":" << options.port << ": " << error.message() << "\n";
    return 1;
  }
  std::printf("listening on port %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code&, int) { io.stop(); });
  asio::co_spawn(io, accept_desktops(acceptor, options), asio::detached);
  io.run();
  return 0;
}
