#include "phone_session.h"

#include <chrono>
#include <string_view>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/log.h"
#include "transport/direct.h"
#include "protocol/camera_command.h"
#include "protocol/hello.h"
#include "audio_source.h"
#include "sim_camera.h"

namespace quillonex::phone_sim {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kLogTarget = "quillonex_phone_sim";

// Applies one Command frame: a key frame on request, a bitrate to the
// encoder (unless the simulator plays a phone that keeps its own), otherwise
// the camera state, announced again when it changed. False when the link has
// ended.
asio::awaitable<bool> apply_desktop_command(PhoneConnection& connection, const StreamFrame& frame) {
  const auto command = parse_command(frame.payload);
  if (!command) {
    log::get(kLogTarget)->warn("unreadable command: {}", command.error());
    co_return true;
  }
  if (std::holds_alternative<RequestKeyframe>(*command)) {
    if (connection.video != nullptr) connection.video->request_keyframe();
    co_return true;
  }
  if (auto text = command_json_text(*command)) log::get(kLogTarget)->info("command {}", *text);
  const auto* bitrate = std::get_if<SetBitrate>(&*command);
  if (bitrate != nullptr && connection.video != nullptr && !connection.options.fixed_bitrate) {
    connection.video->set_bitrate(bitrate->bitrate_kbps);
  }
  if (!apply_command(connection.capabilities, *command)) co_return true;
  co_return co_await connection.send_capabilities();
}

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
    if (frame.packet_type == PacketType::Command) {
      if (!co_await apply_desktop_command(connection, frame)) co_return;
    }
  }
}

// The phone's figures at telemetry tick `tick`; `bitrate_kbps` is the one
// its encoder aims at.
StreamTelemetry current_telemetry(std::uint64_t tick, std::uint32_t bitrate_kbps) {
  return StreamTelemetry{
      .actual_fps = 30.0f,
      .bitrate_kbps = bitrate_kbps,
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
    const std::uint32_t bitrate = connection.video != nullptr ? connection.video->settings().bitrate_kbps : 0;
    auto frame = json_frame(PacketType::Telemetry, wall_clock_us(), telemetry_to_json(current_telemetry(tick, bitrate)));
    if (!frame || !co_await connection.send(std::move(*frame))) co_return;
  }
}

asio::steady_timer::duration period_of(double seconds) {
  return std::chrono::duration_cast<asio::steady_timer::duration>(std::chrono::duration<double>(seconds));
}

// Waits until the task is cancelled (a medium that is switched off).
asio::awaitable<void> idle() {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  asio::error_code error;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
}

// A medium's next tick after `last`: the first one of the same grid that is
// still ahead of `now`. Ticks missed while the simulator could not keep up
// (a stall, a full queue) are skipped, as a camera drops the pictures it could
// not take and a microphone the sound it could not hand over, rather than
// made up in a burst all taken at once. `medium` names it in the log.
asio::steady_timer::time_point next_tick_after(asio::steady_timer::time_point last,
                                               asio::steady_timer::duration period,
                                               asio::steady_timer::time_point now, std::string_view medium) {
  auto next = last + period;
  if (next <= now) {
    const auto missed = (now - next) / period + 1;
    log::get(kLogTarget)->debug("{} fell behind: {} ticks skipped", medium, missed);
    next += missed * period;
  }
  return next;
}

// Streams the camera, if any: each tick's frames (parameter sets before key
// frames) at the configured rate. (A null source rather than a conditional
// operator inside the co_await: GCC 12 destroys such temporaries twice.)
asio::awaitable<void> send_video(PhoneConnection& connection, VideoSource* source) {
  if (source == nullptr) co_return co_await idle();
  VideoSource& video = *source;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto period = period_of(1.0 / video.settings().fps);
  auto tick = asio::steady_timer::clock_type::now();
  for (;;) {
    // Every frame of the tick carries the moment its picture was taken, as a
    // phone's camera stamps it: waiting for room in the queue counts as latency.
    const std::uint64_t taken_us = wall_clock_us();
    for (auto& encoded : video.next_frames()) {
      StreamFrame frame;
      frame.packet_type = PacketType::VideoFrame;
      frame.flags = encoded.flags;
      frame.timestamp_us = taken_us;
      frame.payload = SharedBytes(std::move(encoded.payload));
      if (!co_await connection.send(std::move(frame))) co_return;
    }
    tick = next_tick_after(tick, period, asio::steady_timer::clock_type::now(), "camera");
    timer.expires_at(tick);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Streams the microphone tone, if any, one payload per frame duration (the
// microphone keeps time while the desktop has audio switched off).
asio::awaitable<void> send_audio(PhoneConnection& connection, AudioSource* source) {
  if (source == nullptr) co_return co_await idle();
  AudioSource& audio = *source;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto period = period_of(audio.settings().frame_ms / 1000.0);
  auto tick = asio::steady_timer::clock_type::now();
  for (;;) {
    AudioPayload samples = audio.next_payload();
    if (connection.capabilities.active_state.audio_enabled) {
      StreamFrame frame;
      frame.packet_type = PacketType::AudioFrame;
      frame.flags = samples.flags;
      frame.timestamp_us = wall_clock_us();
      frame.payload = SharedBytes(std::move(samples.payload));
      if (!co_await connection.send(std::move(frame))) co_return;
    }
    tick = next_tick_after(tick, period, asio::steady_timer::clock_type::now(), "microphone");
    timer.expires_at(tick);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

asio::awaitable<bool> PhoneConnection::send(StreamFrame frame) {
  frame.sequence = next_sequence++;
  co_return co_await outgoing.send(std::move(frame));
}

asio::awaitable<bool> PhoneConnection::send_capabilities() {
  auto frame = capabilities_frame(capabilities, wall_clock_us());
  if (!frame) {
    log::get(kLogTarget)->error("cannot write the capabilities: {}", frame.error().text());
    co_return true;
  }
  co_return co_await send(std::move(*frame));
}

asio::awaitable<void> serve_desktop(asio::ip::tcp::socket socket, const SimOptions& options, StopSignal& stop) {
  set_no_delay(socket);
  co_await serve_desktop(tcp_frame_transport(std::move(socket)), options, stop);
}

asio::awaitable<void> serve_desktop(std::shared_ptr<FrameTransport> transport, const SimOptions& options,
                                    StopSignal& stop) {
  const auto logger = log::get(kLogTarget);
  auto handshake = co_await answer_handshake(*transport, options);
  if (!handshake) {
    logger->warn("handshake failed: {}", handshake.error().text());
    co_return;
  }
  logger->info("desktop \"{}\" connected ({})", handshake->desktop_hello.client_name,
               handshake->cipher ? "encrypted" : "plain");
  FramedLink link = spawn_framed_link(std::move(transport), handshake->cipher);
  PhoneConnection connection{options, std::move(link.outgoing), std::move(link.incoming)};
  connection.capabilities = initial_capabilities(options);
  if (!co_await connection.send_capabilities()) co_return;
  auto video = VideoSource::create(options.video);
  if (!video) logger->warn("no video: {}", video.error());
  if (video) connection.video = video->get();
  AudioSource audio(options.audio_settings);
  // The link ends when the desktop goes away or the simulator stops; the
  // other tasks end with it.
  co_await (answer_frames(connection) || send_telemetry(connection) || stop.wait() ||
            send_video(connection, connection.video) || send_audio(connection, options.audio ? &audio : nullptr));
  logger->info("desktop disconnected after {} frames", connection.frames_received);
}

}  // namespace quillonex::phone_sim
