#include "phone_session.h"

#include <chrono>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/log.h"
#include "protocol/hello.h"

namespace quillonex::phone_sim {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kLogTarget = "quillonex_phone_sim";

// Reads the desktop's frames until the link ends; answers each Ping.
asio::awaitable<void> answer_frames(PhoneConnection& connection) {
  const auto logger = log::get(kLogTarget);
  for (;;) {
    auto item = co_await connection.incoming.receive();
    if (!item) co_return;
    if (!item->has_value()) {
      logger->info("link ended: {}", item->error().text());
      co_return;
    }
    const StreamFrame& frame = **item;
    ++connection.frames_received;
    logger->info("received {} seq={} bytes={}", packet_type_name(frame.packet_type), frame.sequence,
                 frame.payload.size());
    if (frame.packet_type == PacketType::Ping) {
      if (!co_await connection.send(pong_frame(frame, wall_clock_us()))) co_return;
    }
  }
}

StreamTelemetry current_telemetry(std::uint64_t tick) {
  return StreamTelemetry{
      .actual_fps = 30.0f,
      .bitrate_kbps = 8000,
      .dropped_frames = 0,
      .battery_percent = static_cast<std::uint8_t>(100 - (tick / 60) % 80),
      .is_charging = false,
      .thermal_celsius = 31.5f,
      .current_iso = 200,
      .current_exposure_ns = 16'666'666,
      .current_focus_diopters = 0.0f,
      .current_zoom = 1.0f,
      .wifi_rssi_dbm = -52,
  };
}

asio::awaitable<void> send_telemetry(PhoneConnection& connection) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(connection.options.telemetry_interval_s));
  for (std::uint64_t tick = 0;; ++tick) {
    timer.expires_after(interval);
    co_await timer.async_wait(asio::use_awaitable);
    auto frame = json_frame(PacketType::Telemetry, wall_clock_us(), telemetry_to_json(current_telemetry(tick)));
    if (!frame || !co_await connection.send(std::move(*frame))) co_return;
  }
}

}  // namespace

asio::awaitable<bool> PhoneConnection::send(StreamFrame frame) {
  frame.sequence = next_sequence++;
  co_return co_await outgoing.send(std::move(frame));
}

asio::awaitable<void> serve_desktop(asio::ip::tcp::socket socket, const SimOptions& options, StopSignal& stop) {
  const auto logger = log::get(kLogTarget);
  auto handshake = co_await answer_handshake(socket, options);
  if (!handshake) {
    logger->warn("handshake failed: {}", handshake.error().text());
    co_return;
  }
  logger->info("desktop \"{}\" connected ({})", handshake->desktop_hello.client_name,
               handshake->cipher ? "encrypted" : "plain");
  FramedLink link = spawn_framed_link(std::move(socket), handshake->cipher);
  PhoneConnection connection{options, std::move(link.outgoing), std::move(link.incoming)};
  // The link ends when the desktop goes away or the simulator stops; the
  // other tasks end with it.
  co_await (answer_frames(connection) || send_telemetry(connection) || stop.wait());
  logger->info("desktop disconnected after {} frames", connection.frames_received);
}

}  // namespace quillonex::phone_sim
