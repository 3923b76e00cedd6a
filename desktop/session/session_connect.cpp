// The session's connection phase and its end: from the request to a
// connected link (Wi-Fi, Wi-Fi server, USB through the debug bridge, the
// relay) with the first three commands sent, and the clean-up after the
// loop (or after a failed attempt).
#include <charconv>
#include <cstdlib>
#include <exception>

#include <asio/ip/address_v4.hpp>
#include <asio/ip/host_name.hpp>
#include <asio/this_coro.hpp>

#include "base/overloaded.h"
#include "base/utf8.h"
#include "desktop/publish/system_camera.h"
#include "desktop/session/session_public.h"
#include "desktop/session/session_task.h"
#include "transport/socket_address.h"
#include "platform/log.h"
#include "platform/memory_trim.h"

namespace quillonex::desktop {
namespace {

auto attempt_failed(std::string message, bool may_come_back) {
  return unexpected(std::optional<AttemptFailure>(AttemptFailure{std::move(message), may_come_back}));
}

}  // namespace

// ---- pure helpers --------------------------------------------------------------

std::string client_name_from(const char* computer_name, std::string_view host_name) {
  if (computer_name != nullptr && *computer_name != '\0' && is_valid_utf8(computer_name)) return computer_name;
  if (!host_name.empty() && is_valid_utf8(host_name)) return std::string(host_name);
  return kDefaultClientName;
}

Result<asio::ip::tcp::endpoint, std::string> parse_socket_address(std::string_view text) {
  const auto parsed = parse_ip_and_port(text);
  if (!parsed) return unexpected(std::string("invalid socket address syntax"));
  return asio::ip::tcp::endpoint(parsed->first, parsed->second);
}

std::string connecting_message(const ConnectKind& kind, std::string_view pc_address) {
  return std::visit(
      Overloaded{
          [](const UsbConnect& usb) { return "Connecting via USB (ADB " + usb.device_serial + ")..."; },
          [](const WifiConnect& wifi) { return "Connecting to " + wifi.address + "..."; },
          [&](const WifiServerConnect& server) {
            return "Server listening on " + std::string(pc_address) + ":" + std::to_string(server.port) +
                   " \u2014 waiting for phone...";
          },
          [](const PublicConnect& relay) {
            return "Joining Public Room " + relay.room_code + " via " + relay.relay_server + "...";
          },
          [](const TestCameraConnect&) { return std::string("Starting test camera..."); },
          [](const BrowserConnect& browser) {
            return "Starting the phone browser server on port " + std::to_string(browser.port) + "...";
          },
      },
      kind);
}

// ---- the task --------------------------------------------------------------------

void SessionTask::set_failed(std::string message) {
  log::get("quillonex_desktop")->warn("session: {}", message);
  failed_ = true;
  write_state([&](SessionState& state) { state.set_failed(std::move(message)); });
}

void SessionTask::lose_connection(std::string message, bool may_come_back) {
  if (waits_for_return_ || (request_.reconnect && may_come_back)) {
    log::get("quillonex_desktop")->info("session: {}", message);
    lost_connection_ = std::move(message);
  } else {
    set_failed(std::move(message));
  }
  repaint();
}

asio::awaitable<void> SessionTask::run() {
  // The clean-up runs however the session ends; an exception then goes on to
  // the controller, which shows it as Failed.
  std::exception_ptr failure;
  try {
    co_await connect_and_loop();
  } catch (...) {
    failure = std::current_exception();
  }
  finish();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> SessionTask::connect_and_loop() {
  asio::error_code ignored;
  client_name_ = client_name_from(std::getenv("COMPUTERNAME"), asio::ip::host_name(ignored));
  if (const auto* browser = std::get_if<BrowserConnect>(&request_.kind)) {
    co_await serve_phone_browser(*browser, client_name_);
    co_return;
  }
  auto established = co_await establish_link();
  bool reconnected = false;
  while (established && !stopped()) {
    co_await run_connection(std::move(*established), reconnected);
    // Only a connection that may come back is tried again; everything else
    // has been said (Failed) or was the user's Stop.
    if (stopped() || !lost_connection_) co_return;
    end_connection(/*keep_output=*/true);
    established = co_await reconnect();
    reconnected = true;
  }
}

asio::awaitable<void> SessionTask::run_connection(EstablishedLink established, bool reconnected) {
  link_.emplace(std::move(established.link));
  if (kept_output_) {
    video_.emplace(std::move(*kept_output_), request_.options.requested_fps);
    kept_output_.reset();
  } else {
    video_.emplace(FramePublisher::open(environment_.frame_names), request_.options.requested_fps);
    if (environment_.system_camera) video_->output().add_sink(*environment_.system_camera);
  }
  default_bitrate_ = default_bitrate_kbps(request_.options.requested_fps);
  bitrate_ceiling_ = default_bitrate_;
  next_sequence_ = 1;  // every link numbers its frames afresh
  if (!reconnected) {
    enter_connected(established, false);
    co_await send_first_commands();
    co_await main_loop();
    co_return;
  }
  // What the user asked for while no phone was there is in the mirror, so
  // the queued commands go before the mirror is read.
  inbox_.discard_waiting();
  ActiveCameraState mirror;
  std::uint32_t chosen_bitrate = 0;
  state_->with_lock([&](SessionState& state) {
    mirror = state.camera_state;
    chosen_bitrate = cells_->requested_bitrate_kbps.load();
  });
  if (mirror.fps > 0) video_->set_frame_rate(mirror.fps);
  if (chosen_bitrate > 0) bitrate_ceiling_ = chosen_bitrate;
  enter_connected(established, true);
  const std::vector<CameraCommand> restoring = restoring_commands(mirror, video_->frame_rate(), bitrate_ceiling_);
  co_await send_commands(restoring);
  co_await main_loop();
}

asio::awaitable<std::optional<EstablishedLink>> SessionTask::establish_link() {
  pc_address_ = local_lan_ip().value_or("127.0.0.1");
  const std::string message = connecting_message(request_.kind, pc_address_);
  // Logged as well: the status may change again before a polling observer looks.
  log::get("quillonex_desktop")->info("session: {}", message);
  write_state([&](SessionState& state) {
    state.status = StatusConnecting{message};
    state.status_detail = message;
  });
  repaint();

  AttemptResult attempt = co_await attempt_link();
  // The window's stop abandons a waiting attempt (within 250 ms); whatever
  // an attempt still got after the stop is dropped.
  if (stopped()) co_return std::nullopt;
  if (!attempt) {
    if (attempt.error()) {
      set_failed(std::move(attempt.error()->message));
      repaint();
    }
    co_return std::nullopt;
  }
  co_return std::move(*attempt);
}

asio::awaitable<AttemptResult> SessionTask::attempt_link() {
  if (const auto* wifi = std::get_if<WifiConnect>(&request_.kind)) co_return co_await connect_wifi(*wifi);
  if (const auto* server = std::get_if<WifiServerConnect>(&request_.kind)) {
    co_return co_await connect_wifi_server(*server);
  }
  if (const auto* usb = std::get_if<UsbConnect>(&request_.kind)) co_return co_await connect_usb(*usb);
  if (const auto* relay = std::get_if<PublicConnect>(&request_.kind)) {
    co_return co_await connect_public(*relay, client_name_, stop_);
  }
  // These paths come with their own tasks; a request for them here is
  // refused openly rather than accepted and left waiting.
  co_return attempt_failed("Test camera is not available in this build", false);
}

asio::awaitable<AttemptResult> SessionTask::connect_wifi(const WifiConnect& wifi) {
  auto peer = parse_socket_address(wifi.address);
  if (!peer) {
    co_return attempt_failed("Invalid IP:Port format '" + wifi.address + "': " + peer.error(), false);
  }
  LinkOptions options{client_name_, wifi.passphrase, wifi.wants_encryption};
  AttemptLimits limits{.handshake_timeout = kHandshakeTimeout, .stop = stop_};  // stop abandons the attempt
  auto link = co_await connect_direct(*peer, std::move(options), std::string(wifi_path_label(wifi.address)),
                                      std::move(limits));
  if (!link) {
    co_return attempt_failed("Wi-Fi connection to " + wifi.address + " failed: " + link.error().text(),
                             may_come_back(link.error()));
  }
  co_return std::move(*link);
}

asio::awaitable<AttemptResult> SessionTask::connect_wifi_server(const WifiServerConnect& server) {
  LinkOptions options{client_name_, server.passphrase, server.wants_encryption};
  auto link = co_await serve_wifi(server.port, std::move(options), stop_);
  if (!link) {
    const auto line = link.error().status_line();
    if (!line) co_return unexpected(std::optional<AttemptFailure>());
    // A port still held by the lost connection is free again soon.
    const bool may_return = link.error().stage == WifiServerFailure::Stage::Bind || may_come_back(link.error().error);
    co_return attempt_failed(*line, may_return);
  }
  co_return std::move(*link);
}

// USB: a loopback port of the PC forwarded to the phone through the Android
// debug bridge tool, then the direct link to 127.0.0.1 without encryption.
// Every attempt forwards again: a phone plugged back in has no forwarding.
asio::awaitable<AttemptResult> SessionTask::connect_usb(const UsbConnect& usb) {
  // The tool runs on the adb worker's thread; this task only waits. The
  // lease is the forward record: releasing it (at the end of the task, for
  // whatever reason) removes the forwarding.
  auto forwarded = co_await environment_.adb->forward(usb.device_serial, usb.local_port, usb.phone_port, usb_forward_);
  usb_phone_missing_ = !forwarded;  // a reconnecting session then watches for the phone's return
  if (!forwarded) co_return attempt_failed("ADB forward failed: " + forwarded.error().text(), true);

  const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), usb.local_port);
  LinkOptions options{client_name_, std::string(), false};
  AttemptLimits limits{.stop = stop_};  // stop abandons the attempt, as on Wi-Fi
  auto link = co_await connect_direct(loopback, std::move(options), std::string(kPathUsbAdb), std::move(limits));
  if (!link) {
    co_return attempt_failed("USB connection failed (make sure Harbinova Android is open): " + link.error().text(),
                             may_come_back(link.error()));
  }
  co_return std::move(*link);
}

void SessionTask::enter_connected(const EstablishedLink& established, bool reconnected) {
  const std::string peer_name = established.peer_hello.client_name;
  const bool encrypted = established.cipher != nullptr;
  const std::string decoder_label(video_->decoder_label());
  const std::optional<std::string> note = video_->publisher_error();
  // The same phone back is the same connection to the window (no second
  // Performance Tip); another phone on that address is a new one.
  const bool same_phone = reconnected && last_peer_name_ == peer_name;
  last_peer_name_ = peer_name;
  log::get("quillonex_desktop")
      ->info("session connected to {} ({}){}", peer_name, established.path_label, encrypted ? ", encrypted" : "");
  write_state([&](SessionState& state) {
    if (!same_phone) state.advance_session_identity();
    state.status = StatusConnected{peer_name, established.path_label, encrypted};
    state.camera_state.fps = video_->frame_rate();
    state.camera_state.bitrate_kbps = bitrate_ceiling_;  // the default bitrate on a first connection
    if (reconnected) {
      // The mirror keeps what the user asked for; the stream's figures start afresh.
      state.statistics = {};
      state.round_trip_ms.reset();
      state.telemetry = default_telemetry();
      state.frame_sequence = 0;
    } else {
      state.camera_state.audio_enabled = request_.options.stream_audio;
    }
    state.decoder_label = decoder_label;
    state.virtual_camera_note = note;
    state.status_detail = "Connected to " + peer_name + " (" + established.path_label + ")";
  });
  repaint();
}

asio::awaitable<void> SessionTask::send_commands(std::span<const CameraCommand> commands) {
  for (const CameraCommand& command : commands) {
    if (auto frame = command_frame(command, next_sequence_, wall_clock_us())) {
      co_await link_->outgoing.send(std::move(*frame));
    }
    ++next_sequence_;
  }
}

asio::awaitable<void> SessionTask::send_first_commands() {
  const CameraCommand first[] = {
      SetAudioEnabled{request_.options.stream_audio},
      SetStreamProfile{1920, 1080, video_->frame_rate(), VideoCodec::H264, default_bitrate_},
      RequestKeyframe{},
  };
  co_await send_commands(first);
}

void SessionTask::end_connection(bool keep_output) {
  if (video_) {
    if (keep_output) {
      kept_output_.emplace(video_->release_output());
    } else {
      video_->close();  // clears the section first
    }
  }
  sources_.reset();  // before the link it waits on
  watch_.reset();
  pending_video_.clear();
  pending_video_.shrink_to_fit();
  video_.reset();
  link_.reset();
}

void SessionTask::finish() {
  // Everything is released before the freed memory is handed back.
  end_connection();
  kept_output_.reset();  // clears the section
  usb_forward_.reset();  // after the link: the forwarding goes once nothing uses it
  platform::trim_working_set();
}

}  // namespace quillonex::desktop
