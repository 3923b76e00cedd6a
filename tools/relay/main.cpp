// quillonex_relay: a relay server for the Public mode that anyone can host.
// Desktops and phones that cannot reach each other directly meet here under
// a room code; the stream between them stays end-to-end encrypted.
//
//   quillonex_relay [--port P] [--udp-port Q] [--bind ADDRESS]
//                   [--max-rooms N] [--max-per-address N] [--room-lifetime S]
//
// Prints "listening on tcp P udp Q" once both sockets are open; stops in
// order on SIGINT or SIGTERM (exit 0). Exit 1 when a socket cannot be opened.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "base/version.h"
#include "platform/log.h"
#include "relay_server.h"

namespace {

using namespace quillonex;

constexpr auto kStopGrace = std::chrono::seconds(2);

void install_logging() {
  if (std::getenv(log::kFilterVariable)) {
    log::install(log::filter_from_environment());
  } else {
    log::install(*log::LogFilter::parse("quillonex_relay=info"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  relay::RelayConfig config;
  std::string bind_text = "0.0.0.0";
  std::uint16_t udp_port = 0;
  std::uint64_t room_lifetime_s = static_cast<std::uint64_t>(config.limits.unpaired_room_lifetime.count());
  CLI::App app{"Quillonex relay server: desktops and phones meet here under a room code"};
  app.set_version_flag("--version", "quillonex_relay " + std::string(kVersion));
  app.add_option("--port", config.tcp_port, "TCP port (0: any free port)")->capture_default_str();
  auto* udp_option = app.add_option("--udp-port", udp_port, "UDP port for probes (default: TCP port + 1)");
  app.add_option("--bind", bind_text, "address to listen on")->capture_default_str();
  app.add_option("--max-rooms", config.limits.max_rooms, "rooms open at the same time")->capture_default_str();
  app.add_option("--max-per-address", config.limits.max_connections_per_address,
                 "connections from one source address")
      ->capture_default_str();
  app.add_option("--room-lifetime", room_lifetime_s, "seconds a room may wait for its second member")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  install_logging();

  asio::error_code error;
  config.bind_address = asio::ip::make_address(bind_text, error);
  if (error) {
    std::cerr << "invalid --bind address '" << bind_text << "': " << error.message() << "\n";
    return 2;
  }
  if (udp_option->count() > 0) config.udp_port = udp_port;
  config.limits.unpaired_room_lifetime = std::chrono::seconds(room_lifetime_s);

  // Leaked when connections are still finishing after the grace period:
  // destroying it would tear them down mid-operation.
  auto io_owner = std::make_unique<asio::io_context>();
  asio::io_context& io = *io_owner;
  auto server = relay::RelayServer::open(io.get_executor(), config);
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  std::printf("listening on tcp %u udp %u\n", static_cast<unsigned>((*server)->tcp_port()),
              static_cast<unsigned>((*server)->udp_port()));
  std::fflush(stdout);

  bool stop_requested = false;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& signal_error, int) {
    if (signal_error) return;
    log::get("quillonex_relay")->info("stopping");
    stop_requested = true;
    (*server)->stop();
  });
  (*server)->start();
  while (!stop_requested && io.run_one() > 0) {
  }
  // Let the connections write their last frames and close.
  io.restart();
  io.run_for(kStopGrace);
  if (!io.stopped()) (void)io_owner.release();
  return 0;
}
