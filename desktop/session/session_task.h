// SessionTask: one attempt to reach one phone and, when it succeeds,
// everything on that connection until the user stops it or it fails. It runs
// as one coroutine on the run time's worker thread and wires the stages
// together in order: transports (connection phase), the first commands, the
// main loop over tick timer, command queue and incoming frames
// (loop_sources.h) with the link's health watched on every tick
// (link_watch.h: Pings, a silent phone), then per
// batch the video path (receive/video_path.h: decoder chain, pacing, the
// picture output, statistics), whose result it writes into SessionState;
// audio goes to the playback queue. Where a connection ends: handle_tick
// (a phone silent by the link watch's rules), handle_event and handle_batch
// (an error item on the link, through fail_connection), and a failed send;
// each leaves the main loop, after which finish() cleans up (session_connect.cpp). With
// "Reconnect automatically" a connection that may come back (reconnect.h)
// is not the end: the task tries the same path again (session_reconnect.cpp)
// and runs the next connection with the picture output kept. Held pictures (the
// video path's playout) are released on the loop's Playout events. Its code
// is in files by phase: session_connect.cpp, session_reconnect.cpp,
// session_browser.cpp, session_loop.cpp, session_messages.cpp and
// session_video.cpp.
//
// Created by SessionController::start_session and owned by its coroutine;
// it owns the link and the video path and releases them when it ends. It shares with the window only what RunningSession and the
// environment hold. Internal to the desktop core (see session.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "desktop/session/command_inbox.h"
#include "desktop/session/connect_request.h"
#include "desktop/session/link_watch.h"
#include "desktop/session/loop_sources.h"
#include "desktop/session/reconnect.h"
#include "desktop/session/session_commands.h"
#include "desktop/session/session.h"
#include "desktop/session/session_state.h"
#include "desktop/receive/video_path.h"
#include "protocol/camera_command.h"
#include "base/result.h"
#include "transport/browser_server.h"
#include "transport/direct.h"

namespace quillonex::desktop {

// What the window keeps of a running task, and the task of the window.
struct RunningSession {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CommandChannel> commands;
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  // The closing-fade flag of a test camera, which made it; none for a phone session.
  std::shared_ptr<std::atomic<bool>> fade;
};

struct SessionInputs {
  ConnectRequest request;
  SessionEnvironment environment;
  std::shared_ptr<SharedSessionState> state;
  std::shared_ptr<SessionCells> cells;
  std::shared_ptr<CommandChannel> commands;
  std::shared_ptr<std::atomic<bool>> stop;
};

// What every session task (a phone's, the test camera's) keeps of its inputs
// for its life: the request, the environment, the shared record and cells,
// the command queue and the stop flag.
class SessionTaskInputs {
 protected:
  explicit SessionTaskInputs(SessionInputs inputs)
      : request_(std::move(inputs.request)),
        environment_(std::move(inputs.environment)),
        state_(std::move(inputs.state)),
        cells_(std::move(inputs.cells)),
        commands_(std::move(inputs.commands)),
        stop_(std::move(inputs.stop)) {}

  bool stopped() const { return stop_->load(); }
  void repaint() { environment_.request_repaint(); }

  ConnectRequest request_;
  SessionEnvironment environment_;
  std::shared_ptr<SharedSessionState> state_;
  std::shared_ptr<SessionCells> cells_;
  std::shared_ptr<CommandChannel> commands_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

// ---- connection-phase texts (pure) -----------------------------------------

inline constexpr char kDefaultClientName[] = "Harbinova-Desktop";
// COMPUTERNAME when set and valid UTF-8, else the host name, else "Harbinova-Desktop".
std::string client_name_from(const char* computer_name, std::string_view host_name);
// "IP:port" (IPv6 in brackets) as a socket address, or the parse error text.
Result<asio::ip::tcp::endpoint, std::string> parse_socket_address(std::string_view text);
// The Connecting message of `kind`; `pc_address` is the PC's LAN address.
std::string connecting_message(const ConnectKind& kind, std::string_view pc_address);

// One attempt's outcome: the link, or how it failed (nothing: Stop ended it).
using AttemptResult = Result<EstablishedLink, std::optional<AttemptFailure>>;

class SessionTask : SessionTaskInputs {
 public:
  explicit SessionTask(SessionInputs inputs) : SessionTaskInputs(std::move(inputs)), inbox_(commands_) {}
  asio::awaitable<void> run();

 private:
  using Clock = std::chrono::steady_clock;

  // ---- connection phase (session_connect.cpp)
  asio::awaitable<void> connect_and_loop();
  // The first attempt: Connecting, then the link, or Failed.
  asio::awaitable<std::optional<EstablishedLink>> establish_link();
  // One attempt on the request's path (each mode its own way).
  asio::awaitable<AttemptResult> attempt_link();
  asio::awaitable<AttemptResult> connect_wifi(const WifiConnect& wifi);
  asio::awaitable<AttemptResult> connect_wifi_server(const WifiServerConnect& server);
  asio::awaitable<AttemptResult> connect_usb(const UsbConnect& usb);
  // `reconnected`: the phone came back to a session that lost it.
  void enter_connected(const EstablishedLink& established, bool reconnected);
  // Numbered and sent in order; a failed send is not fatal here (the loop's
  // next send notices a dead link).
  asio::awaitable<void> send_commands(std::span<const CameraCommand> commands);
  asio::awaitable<void> send_first_commands();
  // From a link to the end of its main loop; end_connection releases what
  // it set up (finish does that too, and more). A reconnected link starts
  // with the settings the phone had (restoring_commands).
  asio::awaitable<void> run_connection(EstablishedLink established, bool reconnected);
  // `keep_output`: the picture output stays open with its last picture
  // (the session reconnects), else it is cleared and closed.
  void end_connection(bool keep_output = false);
  void finish();
  // The link's end: Failed with `message`, or, where the session waits for
  // the phone to come back (the browser phone; a lost connection when the
  // user asked to reconnect), kept for the reconnection.
  void lose_connection(std::string message, bool may_come_back);

  // ---- reconnecting (session_reconnect.cpp)
  // Tries the request's path again on the schedule until the phone answers
  // (its link), Stop comes or an attempt is refused (Failed): nothing.
  asio::awaitable<std::optional<EstablishedLink>> reconnect();
  // The status while no phone is connected and the session waits for one:
  // the camera outputs keep running, the figures go back to 0.
  void show_waiting(const std::string& message, std::uint32_t reconnect_attempt);
  // Waits `delay`, or less: until Stop, or until the phone shows it is back
  // after `since` (phone_return_watch.h; the schedule alone could keep it
  // waiting 10 s).
  asio::awaitable<void> wait_before_attempt(std::chrono::seconds delay, Clock::time_point since);

  // ---- the browser phone (session_browser.cpp)
  asio::awaitable<void> serve_phone_browser(const BrowserConnect& browser, const std::string& client_name);
  // adb reverse for the page over USB; false (with the status set) when it failed or Stop came.
  asio::awaitable<bool> reverse_over_usb(const std::string& serial, std::uint16_t port);
  Result<std::unique_ptr<BrowserServer>, std::string> open_browser_server(const BrowserConnect& browser,
                                                                          const std::string& client_name);

  // ---- main loop (session_loop.cpp)
  asio::awaitable<void> main_loop();
  // Each returns false when the loop is to be left. Coroutine arguments are
  // references to the caller's values, which outlive the call (GCC 12
  // mishandles some by-value coroutine arguments).
  asio::awaitable<bool> handle_event(LoopSources::Event& event);
  bool handle_tick();
  bool send_ping(Clock::time_point now);
  asio::awaitable<bool> send_command(const CameraCommand& command);
  void follow_chosen_bitrate(const CameraCommand& command);
  asio::awaitable<bool> handle_batch(StreamFrame first);
  void handle_frame(StreamFrame frame);
  void fail_connection(const TransportError& error);

  // ---- dispatcher (session_messages.cpp)
  void handle_capabilities(const StreamFrame& frame);
  void handle_audio(const StreamFrame& frame);
  void handle_telemetry(const StreamFrame& frame);
  void handle_pong(const StreamFrame& frame);

  // ---- video (session_video.cpp): the batch through the video path, its result into SessionState
  VideoOutputSettings read_output_settings();
  void push_video_batch();
  // The held pictures that are due (the loop's Playout event).
  void release_video();
  void apply_video(VideoBatchResult result);
  // The statistics between batches, so they fall to 0 when pictures stop.
  void refresh_statistics(Clock::time_point now);

  // ---- SessionState access
  // Applies `change` under the lock unless the session was stopped (the
  // window has reset the record and owns it again).
  template <class F>
  bool write_state(F&& change) {
    return state_->with_lock([&](SessionState& state) {
      if (stopped()) return false;
      change(state);
      return true;
    });
  }
  void set_failed(std::string message);

  CommandInbox inbox_;  // the command queue's receiving side, for every connection
  std::string client_name_;
  std::string pc_address_ = "127.0.0.1";  // the PC's LAN address when the session started
  std::optional<FramedLink> link_;
  // Removes the USB forwarding (or the browser page's reverse) when released.
  std::unique_ptr<AdbWorker::ForwardLease> usb_forward_;
  std::optional<VideoPath> video_;
  std::vector<StreamFrame> pending_video_;
  std::optional<std::uint32_t> governed_bitrate_;  // a lower bitrate for a slow network, to be sent
  std::uint32_t next_sequence_ = 1;
  std::uint32_t default_bitrate_ = 6000;
  std::uint32_t bitrate_ceiling_ = 6000;  // what the phone was asked for when the link came up
  std::optional<LoopSources> sources_;  // during the main loop; refers to link_
  std::optional<LinkWatch> watch_;      // during the main loop
  bool waits_for_return_ = false;       // a lost link is waited for again (browser phone)
  std::optional<std::string> lost_connection_;  // why the last link ended, when waited for again
  bool failed_ = false;                         // Failed was set
  // Kept from a lost connection to the next one: the camera outputs never stop.
  std::optional<PictureOutput> kept_output_;
  std::optional<std::string> last_peer_name_;  // the phone of the last connection
  bool usb_phone_missing_ = false;              // the last USB forward found no such phone
};

}  // namespace quillonex::desktop
