// quillonex_phone_sim: a stand-in for the phone's camera application.
// Listens on the stream port and serves one desktop at a time until stopped
// with SIGINT or SIGTERM. Prints "listening on port N" once it accepts.
// With --connect HOST:PORT it instead connects once to a desktop in Wi-Fi
// server mode, serves it, and exits when the link ends (1 when it cannot connect).
// With --beacon HOST:PORT the listening simulator also announces itself there
// every --beacon-interval seconds, as a phone does on the LAN.
// With --relay HOST:PORT --room CODE it meets a desktop on a relay server
// instead (relay_role.h), serves it and exits.
// With --browser ADDRESS it plays a phone's browser instead: it opens the
// secure WebSocket of a receiver's browser-phone server (browser_role.h),
// serves it and exits.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <cstdio>
#include <map>
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>
extern "C" {
#include <libavutil/log.h>
}
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/version.h"
#include "beacon_sender.h"
#include "browser_role.h"
#include "phone_session.h"
#include "sim_camera.h"
#include "relay_role.h"
#include "platform/log.h"
#include "transport/direct.h"

namespace {

using namespace quillonex;
using namespace quillonex::phone_sim;
using asio::ip::tcp;

asio::awaitable<void> accept_desktops(tcp::acceptor& acceptor, const SimOptions& options, StopSignal& stop) {
  for (;;) {
    asio::error_code error;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (stop.requested() || !acceptor.is_open()) co_return;
    if (error) {
      log::get("quillonex_phone_sim")->warn("accept failed: {}", error.message());
      continue;
    }
    // One desktop at a time, as a phone does.
    co_await serve_desktop(std::move(socket), options, stop);
  }
}

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

// "HOST:PORT", the host optionally in brackets ("[::1]:7878").
std::optional<HostPort> parse_host_port(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string_view port_text = text.substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (error != std::errc{} || end != port_text.data() + port_text.size()) return std::nullopt;
  return HostPort{std::string(host), port};
}

// Wi-Fi server mode seen from the phone: connect to the desktop, then behave
// exactly as on an accepted connection (the desktop still speaks first).
asio::awaitable<int> connect_to_desktop(HostPort target, const SimOptions& options, StopSignal& stop) {
  const auto logger = log::get("quillonex_phone_sim");
  tcp::resolver resolver(co_await asio::this_coro::executor);
  asio::error_code error;
  const std::string service = std::to_string(target.port);
  const auto resolved =
      co_await resolver.async_resolve(target.host, service, asio::redirect_error(asio::use_awaitable, error));
  std::vector<tcp::endpoint> endpoints;
  if (!error) {
    for (const auto& entry : resolved) endpoints.push_back(entry.endpoint());
  }
  auto socket = co_await connect_first(std::move(endpoints));
  if (!socket) {
    logger->error("cannot connect to {}:{}: {}", target.host, target.port, socket.error().text());
    co_return 1;
  }
  std::printf("connected to %s:%u\n", target.host.c_str(), static_cast<unsigned>(target.port));
  std::fflush(stdout);
  co_await serve_desktop(std::move(*socket), options, stop);
  co_return 0;
}

// Runs until every task has ended (or, after a stop request, for at most a
// few seconds). Tasks still pending then are abandoned with the io_context
// deliberately leaked: destroying it would tear down links mid-operation.
// The caller keeps `io` alive past every object that uses it.
void run_until_stopped(std::unique_ptr<asio::io_context>& io, StopSignal& stop) {
  while (!stop.requested() && io->run_one() > 0) {
  }
  io->restart();
  io->run_for(std::chrono::seconds(3));
  if (!io->stopped()) (void)io.release();
}

// Runs one task that serves a desktop, until it ends or SIGINT/SIGTERM; its exit code.
template <class StartTask>
int run_one_desktop(StartTask start_task) {
  auto io = std::make_unique<asio::io_context>();
  StopSignal stop(io->get_executor());
  asio::signal_set signals(*io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& error, int) {
    if (!error) stop.request();
  });
  int exit_code = 1;
  asio::co_spawn(*io, start_task(stop), [&](std::exception_ptr, int code) {
    exit_code = code;
    signals.cancel();
  });
  run_until_stopped(io, stop);
  return exit_code;
}

int run_client(const SimOptions& options) {
  const auto target = parse_host_port(options.connect_to);
  if (!target) {
    std::cerr << "invalid --connect '" << options.connect_to << "': expected HOST:PORT\n";
    return 2;
  }
  return run_one_desktop([&](StopSignal& stop) { return connect_to_desktop(*target, options, stop); });
}

// Public mode: meet the desktop on a relay server, serve it, exit.
int run_relay_member(const RelayRoleOptions& relay, const SimOptions& options) {
  return run_one_desktop([&](StopSignal& stop) { return join_relay_as_phone(relay, options, stop); });
}

// --relay, --room and --punch: the relay member's settings.
void add_relay_options(CLI::App& app, RelayRoleOptions& relay) {
  const std::map<std::string, PunchMode> modes = {
      {"proactive", PunchMode::Proactive}, {"answer", PunchMode::Answer}, {"none", PunchMode::None}};
  app.add_option("--relay", relay.relay, "HOST:PORT of a relay server to meet the desktop on, instead of listening");
  app.add_option("--room", relay.room, "room code on the relay");
  app.add_option("--punch", relay.punch, "UDP hole punching: proactive, answer or none")
      ->transform(CLI::CheckedTransformer(modes, CLI::ignore_case))
      ->capture_default_str();
}

// --codec, --size, --fps, --bitrate, --fixed-bitrate and --audio fill the media settings.
void add_media_options(CLI::App& app, SimOptions& options) {
  const std::map<std::string, VideoCodec> codecs = {
      {"h264", VideoCodec::H264}, {"hevc", VideoCodec::Hevc}, {"mjpeg", VideoCodec::Mjpeg}, {"raw", VideoCodec::RawRgba}};
  app.add_option("--codec", options.video.codec, "video codec: h264, hevc, mjpeg or raw")
      ->transform(CLI::CheckedTransformer(codecs, CLI::ignore_case))
      ->capture_default_str();
  app.add_option_function<std::string>(
         "--size",
         [&options](const std::string& size) {
           unsigned width = 0;
           unsigned height = 0;
           char separator = 0;
           if (std::sscanf(size.c_str(), "%u%c%u", &width, &separator, &height) != 3 || (separator != 'x' && separator != 'X')) {
             throw CLI::ValidationError("--size", "expected WIDTHxHEIGHT, e.g. 1280x720");
           }
           options.video.width = width;
           options.video.height = height;
         },
         "picture size WIDTHxHEIGHT (default 1280x720)");
  app.add_option("--fps", options.video.fps, "frames per second")->capture_default_str()->check(CLI::Range(1, 240));
  app.add_option("--bitrate", options.video.bitrate_kbps, "H.264 / HEVC bitrate in kbit/s")
      ->capture_default_str()
      ->check(CLI::Range(1, 200000));
  app.add_flag("--fixed-bitrate", options.fixed_bitrate,
               "keep --bitrate when the desktop sends set_bitrate (a phone that does not adapt)");
  app.add_option_function<std::string>(
         "--audio",
         [&options](const std::string& audio) {
           if (audio == "none") {
             options.audio = false;
           } else if (audio == "mono" || audio == "stereo") {
             options.audio = true;
             options.audio_settings.channels = audio == "stereo" ? 2 : 1;
           } else {
             throw CLI::ValidationError("--audio", "expected none, mono or stereo");
           }
         },
         "microphone: none, mono or stereo (default mono)");
}

// The beacon a phone with these options sends for its stream port.
DiscoveryBeacon beacon_of(const SimOptions& options, std::uint16_t stream_port) {
  const DeviceCapabilities capabilities = initial_capabilities(options);
  DiscoveryBeacon beacon;
  beacon.magic = std::string(kDiscoveryMagic);
  beacon.device_name = options.name;
  beacon.model = capabilities.model;
  beacon.stream_port = stream_port;
  beacon.transport_hint = "wifi";
  beacon.lens_count = static_cast<std::uint8_t>(capabilities.cameras.size());
  beacon.app_version = capabilities.app_version;
  return beacon;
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
  app.set_version_flag("--version", "quillonex_phone_sim " + std::string(kVersion));
  app.add_option("--port", options.port, "stream port to listen on (0: any free port)")->capture_default_str();
  app.add_option("--bind", options.bind_address, "address to listen on")->capture_default_str();
  app.add_option("--name", options.name, "display name sent in the HelloAck")->capture_default_str();
  app.add_flag("--no-e2ee", [&options](std::int64_t) { options.e2ee = false; }, "decline end-to-end encryption");
  app.add_option("--passphrase", options.passphrase, "encryption passphrase (empty: the shared default salt)");
  app.add_option("--connect", options.connect_to,
                 "HOST:PORT of a desktop in Wi-Fi server mode to connect to, instead of listening");
  app.add_option("--beacon", options.beacon_to,
                 "HOST:PORT to send discovery beacons to (e.g. 127.0.0.1:7879; a broadcast address broadcasts)");
  app.add_option("--beacon-interval", options.beacon_interval_s, "seconds between discovery beacons")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  app.add_option("--telemetry-interval", options.telemetry_interval_s, "seconds between Telemetry frames")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  add_media_options(app, options);
  RelayRoleOptions relay;
  add_relay_options(app, relay);
  BrowserRoleOptions browser;
  app.add_option("--browser", browser.address,
                 "ADDRESS (https://HOST:PORT/#TOKEN) of a receiver's browser-phone server to open as a phone's "
                 "browser would, instead of listening");
  app.add_option("--fingerprint", browser.fingerprint, "SHA-256 fingerprint the server's certificate must have");
  CLI11_PARSE(app, argc, argv);
  install_logging();
  av_log_set_level(AV_LOG_ERROR);  // the encoders' start-up chatter is not ours to print
  if (auto video = VideoSource::create(options.video); !video) {
    std::cerr << "cannot stream video: " << video.error() << "\n";
    return 2;
  }
  if (!options.connect_to.empty()) return run_client(options);
  if (!browser.address.empty()) {
    return run_one_desktop([&](StopSignal& stop) { return open_page_as_phone(browser, options, stop); });
  }
  if (!relay.relay.empty()) {
    if (relay.room.empty()) {
      std::cerr << "--relay needs --room\n";
      return 2;
    }
    return run_relay_member(relay, options);
  }
  std::optional<asio::ip::udp::endpoint> beacon_target;
  if (!options.beacon_to.empty()) {
    const auto target = parse_host_port(options.beacon_to);
    asio::error_code error;
    const auto address = target ? asio::ip::make_address(target->host, error) : asio::ip::address();
    if (!target || error) {
      std::cerr << "invalid --beacon '" << options.beacon_to << "': expected IP:PORT\n";
      return 2;
    }
    beacon_target.emplace(address, target->port);
  }

  auto io_owner = std::make_unique<asio::io_context>();
  asio::io_context& io = *io_owner;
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

  StopSignal stop(io.get_executor());
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& error, int) {
    if (error) return;
    stop.request();
    acceptor.close();
  });
  asio::co_spawn(io, accept_desktops(acceptor, options, stop), asio::detached);
  const DiscoveryBeacon beacon = beacon_of(options, acceptor.local_endpoint().port());
  if (beacon_target) {
    const auto interval = std::chrono::milliseconds(static_cast<long long>(options.beacon_interval_s * 1000.0));
    asio::co_spawn(io, send_beacons(*beacon_target, beacon, std::max(interval, std::chrono::milliseconds(1)), stop),
                   asio::detached);
  }
  run_until_stopped(io_owner, stop);
  return 0;
}
