/*
 * Tests join_public_room over loopback, with coroutines that play the relay and the phone on the
 * same io_context as the desktop. run_join spawns play_relay and join_and_ping together and drives
 * both until their futures are ready. The relay side reports what it saw in a RelayView and the
 * desktop side its result in a JoinOutcome, and the tests check one against the other. A Script
 * decides which messages the relay sends and whether a phone handshake follows them. The punch
 * table adds a coroutine for the phone's UDP sockets, and the last tests call helpers that need no
 * network.
 */
#include "transport/public_net.h"

#include <chrono>
#include <future>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "protocol/relay_message.h"
#include "tests/transport/syn_drop_namespace.h"
#include "transport/crypto.h"

namespace quillonex {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

const auto kLoopback = asio::ip::make_address("127.0.0.1");
constexpr auto kDeadline = 10s;  // generous: only a hang fails here

// ---- the scripted relay ---------------------------------------------------------

// A relay played by the test: a TCP listener and the UDP socket on its port + 1.
struct ScriptedRelay {
  // The system picks the TCP port, and UDP must then get the next one: TCP on 40000 needs UDP on
  // 40001. If that port is taken, the next attempt starts over with a new TCP port and a fresh UDP
  // socket, up to 32 times.
  explicit ScriptedRelay(asio::io_context& io) : acceptor(io), udp_socket(io) {
    for (int attempt = 0; attempt < 32; ++attempt) {
      acceptor = tcp::acceptor(io, tcp::endpoint(kLoopback, 0));
      asio::error_code error;
      udp_socket = udp::socket(io);
      udp_socket.open(udp::v4(), error);
      if (!error) udp_socket.bind(udp::endpoint(kLoopback, acceptor.local_endpoint().port() + 1), error);
      if (!error) return;
    }
    // Non-fatal, because gtest's fatal assertions return from the function and cannot be used in a
    // constructor.
    ADD_FAILURE() << "no free pair of ports";
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()); }

  tcp::acceptor acceptor;
  udp::socket udp_socket;
};

struct Script {
  std::vector<RelayMessage> signalling;  // sent after the register and the probes
  std::vector<StreamFrame> raw;          // sent after `signalling` (non-relay frames, bad JSON)
  bool close_after_signalling = false;
  // When false, play_relay skips the handshake and goes straight to its last read, so any frame
  // from the desktop, even a Hello, counts as something written.
  bool phone_answers = true;             // then play the phone's handshake
  bool phone_encrypts = true;
  // Has to equal the normalised room code and the passphrase of request_for joined by a colon, or
  // the desktop's Ping will not open.
  std::string salt = "ABCD-EFGH:secret";
  std::shared_ptr<std::atomic<bool>> stop_after_signalling;  // set once the messages are out
};

// A script of relay messages; the other settings are changed by the caller.
Script script_of(std::vector<RelayMessage> signalling, std::vector<StreamFrame> raw = {}) {
  Script script;
  script.signalling = std::move(signalling);
  script.raw = std::move(raw);
  return script;
}
// `change` is a plain function pointer, so only lambdas without captures fit. The script is taken
// by value, which leaves the caller's own copy as it was.
Script with(Script script, void (*change)(Script&)) {
  change(script);
  return script;
}

// play_relay returns early when a step fails, and the fields of the later steps then stay empty.
// Tests must check an optional here before they read it.
struct RelayView {
  std::optional<StreamFrame> register_frame;
  std::vector<std::string> probes;
  std::optional<udp::endpoint> probe_sender;
  std::optional<StreamFrame> first_opened;  // the desktop's first frame after the handshake
  bool closed_without_more = false;         // the desktop closed instead
};

// Takes the payload as it is, so a test can send a relay control frame whose JSON is broken or
// lacks a field.
StreamFrame raw_frame(PacketType type, std::string_view payload) {
  return StreamFrame{.packet_type = type, .timestamp_us = wall_clock_us(), .payload = SharedBytes::copy_of(payload)};
}

// Races the receive against a timer; the operator cancels the loser. Index 0 of the outcome is the
// datagram with its length, and index 1 means that time ran out, which gives nullopt.
asio::awaitable<std::optional<std::string>> receive_datagram(udp::socket& socket, std::chrono::milliseconds within) {
  std::array<char, 1024> buffer{};
  udp::endpoint sender;
  asio::steady_timer timer(co_await asio::this_coro::executor, within);
  auto outcome = co_await (socket.async_receive_from(asio::buffer(buffer), sender, asio::use_awaitable) ||
                           timer.async_wait(asio::use_awaitable));
  if (outcome.index() != 0) co_return std::nullopt;
  co_return std::string(buffer.data(), std::get<0>(outcome));
}

// Plays one connection in a fixed order: register frame, probes, scripted messages, optional
// handshake, one last read. The socket is a local, so each co_return also closes the connection.
// `relay` is held by reference and must outlive the coroutine.
asio::awaitable<RelayView> play_relay(ScriptedRelay& relay, Script script) {
  RelayView view;
  tcp::socket socket = co_await relay.acceptor.async_accept(asio::use_awaitable);
  auto registered = co_await read_frame(socket);
  if (!registered) co_return view;
  view.register_frame = *registered;
  // Signalling starts only after three probes or a wait of 2 s without one, so a desktop that
  // sends fewer delays the script but does not hang it. Probes that come early wait in the UDP
  // socket, which has been bound since the relay was constructed.
  for (int i = 0; i < 3; ++i) {
    std::array<char, 1024> buffer{};
    udp::endpoint sender;
    asio::steady_timer timer(co_await asio::this_coro::executor, 2s);
    auto outcome = co_await (relay.udp_socket.async_receive_from(asio::buffer(buffer), sender, asio::use_awaitable) ||
                             timer.async_wait(asio::use_awaitable));
    if (outcome.index() != 0) break;
    view.probes.emplace_back(buffer.data(), std::get<0>(outcome));
    view.probe_sender = sender;
  }
  for (const RelayMessage& message : script.signalling) {
    const StreamFrame frame = relay_control_frame(message, wall_clock_us());
    (void)co_await write_frame(socket, frame);
  }
  for (const StreamFrame& frame : script.raw) (void)co_await write_frame(socket, frame);
  // Set after the last write, so the stop reaches a desktop that has its messages on the way and
  // not one that is still registering.
  if (script.stop_after_signalling) script.stop_after_signalling->store(true);
  // Leaving here destroys `socket`, which is how the relay hangs up on the desktop.
  if (script.close_after_signalling) co_return view;

  std::shared_ptr<SessionCipher> cipher;
  if (script.phone_answers) {
    auto hello = co_await read_frame(socket);
    if (!hello) {
      view.closed_without_more = hello.error().kind == TransportError::Kind::ConnectionClosed;
      co_return view;
    }
    EXPECT_EQ(hello->packet_type, PacketType::Hello);
    const SessionHello desktop = *parse_hello(hello->payload);
    const auto keys = generate_key_pair();
    const SessionHello answer{.client_name = "Relay Phone", .role = PeerRole::Phone,
                              .public_key_hex = keys.public_key_hex, .supports_e2ee = script.phone_encrypts};
    const StreamFrame ack = *hello_frame(PacketType::HelloAck, answer, wall_clock_us());
    (void)co_await write_frame(socket, ack);
    if (script.phone_encrypts) {
      // Uses the phone's secret, the desktop's public key and the script's salt. The desktop's
      // next frame opens only if both sides derived matching keys, so opening it also proves which
      // salt the desktop used.
      cipher = *derive_session_keys(keys.secret, desktop.public_key_hex, script.salt, CipherSide::Phone);
    }
  }
  // With a finished handshake this is the Ping from join_and_ping. If the phone declined
  // encryption there is no cipher, and the read only tells whether the desktop closed or went on
  // to send something.
  auto next = co_await read_frame(socket);
  if (!next) {
    view.closed_without_more = next.error().kind == TransportError::Kind::ConnectionClosed;
    co_return view;
  }
  if (cipher) {
    auto opened = cipher->open(*next);
    EXPECT_TRUE(opened.has_value()) << "the desktop's frame does not open with the salt " << script.salt;
    if (opened) view.first_opened = std::move(*opened);
  }
  co_return view;
}

// ---- the desktop side -------------------------------------------------------------

struct JoinOutcome {
  // join_and_ping sets exactly one of `path` and `error`: the path after a successful join, the
  // error otherwise.
  std::optional<PublicPath> path;
  std::optional<TransportError> error;
  bool encrypted = false;
  std::string path_label;
};

// Joins and, on success, sends one Ping through the link so the relay can open it.
asio::awaitable<JoinOutcome> join_and_ping(PublicJoinRequest request) {
  auto joined = co_await join_public_room(std::move(request));
  JoinOutcome outcome;
  if (!joined) {
    outcome.error = joined.error();
    co_return outcome;
  }
  outcome.path = joined->path;
  outcome.encrypted = joined->established.cipher != nullptr;
  outcome.path_label = joined->established.path_label;
  StreamFrame ping = ping_frame(wall_clock_us(), 9);
  // `joined` and its link are dropped when the coroutine returns. The Ping still goes out, because
  // the link's writer drains its queue before it half-closes.
  co_await joined->established.link.outgoing.send(std::move(ping));
  co_return outcome;
}

// The room code is in lower case with spaces around it on purpose: the scripts and salts use
// "ABCD-EFGH", so a join succeeds only if the code is normalised. Without a `stop` from the caller
// the request gets a flag of its own that stays false.
PublicJoinRequest request_for(const ScriptedRelay& relay, std::shared_ptr<std::atomic<bool>> stop = nullptr) {
  if (!stop) stop = std::make_shared<std::atomic<bool>>(false);
  return PublicJoinRequest{.relay_server = relay.address(), .room_code = " abcd-efgh ",
                           .client_name = "Test Desktop", .passphrase = "secret", .stop = std::move(stop)};
}

// Drives the io_context until every future is ready (or the deadline passes).
template <class... F>
bool run_until_ready(asio::io_context& io, F&... futures) {
  // The futures are checked between slices of at most 20 ms, so a hang ends at the deadline and
  // not in an endless run(). The last check after the loop still counts a future that became ready
  // in the final slice.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  const auto ready = [&] { return ((futures.wait_for(0s) == std::future_status::ready) && ...); };
  // An io_context that ran out of work stays stopped until it is restarted. PunchTable needs this,
  // since it drives the same io_context a second time.
  io.restart();
  while (!ready() && std::chrono::steady_clock::now() < deadline) io.run_for(20ms);
  return ready();
}

struct JoinRun {
  JoinOutcome join;
  RelayView relay;
};

// The request and the script are moved into the coroutines, but `relay` goes in by reference and
// has to live as long as `io` may run.
JoinRun run_join(asio::io_context& io, ScriptedRelay& relay, Script script, PublicJoinRequest request) {
  auto relay_future = asio::co_spawn(io, play_relay(relay, std::move(script)), asio::use_future);
  auto join_future = asio::co_spawn(io, join_and_ping(std::move(request)), asio::use_future);
  // Expected and not asserted, so that the side which did finish is still returned and can be
  // looked at.
  EXPECT_TRUE(run_until_ready(io, relay_future, join_future)) << "the join or the relay hung";
  JoinRun run;
  // get() on a future that is not ready would block for ever, because nothing drives the
  // io_context any more. A side that hung keeps its default values instead.
  if (join_future.wait_for(0s) == std::future_status::ready) run.join = join_future.get();
  if (relay_future.wait_for(0s) == std::future_status::ready) run.relay = relay_future.get();
  return run;
}

const RelayMessage kRegistered = RelayRegistered{"ABCD-EFGH", false, "127.0.0.1"};
const RelayMessage kProbeAck = RelayUdpProbeAck{"127.0.0.1:1"};
// Without an address there is nothing to punch and the tests expect a relayed path; with the
// address of a real socket the outcome depends on how the phone answers.
RelayMessage peer_ready(std::optional<std::string> peer_udp) {
  return RelayPeerReady{"ABCD-EFGH", "Relay Phone", std::move(peer_udp), true};
}

// ---- the join over the relay ---------------------------------------------------------

TEST(PublicNet, RegistersProbesAndHandshakesThroughTheRelay) {
  asio::io_context io;
  ScriptedRelay relay(io);
  const JoinRun run = run_join(io, relay, script_of({kRegistered, kProbeAck, peer_ready(std::nullopt)}),
                           request_for(relay));
  ASSERT_FALSE(run.join.error) << run.join.error->text();
  ASSERT_TRUE(run.join.path);
  EXPECT_EQ(run.join.path->kind, PublicPath::Kind::Relayed);
  EXPECT_EQ(run.join.path->relay_server, relay.address());
  EXPECT_EQ(run.join.path_label, "PUBLIC RELAY E2EE");
  EXPECT_TRUE(run.join.encrypted);

  // The Register frame, byte for byte apart from the clock: room trimmed and upper-cased.
  ASSERT_TRUE(run.relay.register_frame);
  ASSERT_TRUE(run.relay.probe_sender);
  const StreamFrame& reg = *run.relay.register_frame;
  // Encodes the received frame again to look at its header bytes: the four magic bytes, then 1 at
  // offset 4 and 30 at offset 5.
  const ByteVector wire = encode_frame(reg);
  EXPECT_EQ(std::string(wire.begin(), wire.begin() + 4), "QLNX");
  EXPECT_EQ(wire[4], 1);
  EXPECT_EQ(wire[5], 30);
  EXPECT_EQ(reg.flags, 0);
  EXPECT_EQ(reg.sequence, 0u);
  EXPECT_GT(reg.timestamp_us, 0u);
  // Compared as text, so the order of the JSON fields matters too. The port must be the one the
  // probes came from, which shows that the desktop announces the socket it really sends with.
  EXPECT_EQ(reg.payload.text(), R"({"op":"register","room_code":"ABCD-EFGH","role":"desktop","device_name":"Test Desktop","local_udp_port":)" +
                                    std::to_string(run.relay.probe_sender->port()) + "}");

  // Three identical probes from the announced port.
  ASSERT_EQ(run.relay.probes.size(), 3u);
  EXPECT_EQ(run.relay.probes[0], run.relay.probes[1]);
  EXPECT_EQ(run.relay.probes[1], run.relay.probes[2]);
  auto probe = parse_punch_packet(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(run.relay.probes[0].data()), run.relay.probes[0].size()));
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->magic, "QLNX_PUNCH");
  EXPECT_EQ(probe->room_code, "ABCD-EFGH");
  EXPECT_EQ(probe->role, PeerRole::Desktop);
  EXPECT_NE(probe->probe_id, kPeerPunchProbeId);  // a clock reading

  // The salt was "ABCD-EFGH:secret": the desktop's Ping opened with it.
  ASSERT_TRUE(run.relay.first_opened);
  EXPECT_EQ(run.relay.first_opened->packet_type, PacketType::Ping);
}

TEST(PublicNet, SignallingFailuresCarryTheirTexts) {
  // Each case ends the signalling in a different way, and the expected text includes the prefix of
  // the error kind. The bad JSON comes first in its script, with no valid message before it, and
  // is refused for the missing `room_code`.
  const struct {
    const char* name;
    Script script;
    std::string text;
  } cases[] = {
      {"a stream frame", script_of({kRegistered}, {raw_frame(PacketType::Capabilities, "{}")}),
       "relay error: unexpected packet during relay signaling: Capabilities"},
      {"refusal", script_of({kRegistered, RelayError{"room ABCD-EFGH already has a desktop"}}),
       "relay error: room ABCD-EFGH already has a desktop"},
      {"peer left", script_of({kRegistered, RelayPeerDisconnected{"phone left the room"}}),
       "relay error: peer disconnected: phone left the room"},
      {"bad JSON", script_of({}, {raw_frame(PacketType::RelayControl, R"({"op":"registered"})")}),
       "protocol frame error: json serialization error: missing field `room_code`"},
      {"relay closes", with(script_of({kRegistered}), [](Script& s) { s.close_after_signalling = true; }), "connection closed"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    ScriptedRelay relay(io);
    // The table is const, so each case works on a copy, with an io_context and a relay of its own.
    Script script = c.script;
    script.phone_answers = false;
    const JoinRun run = run_join(io, relay, std::move(script), request_for(relay));
    ASSERT_TRUE(run.join.error) << c.name;
    EXPECT_EQ(run.join.error->text(), c.text) << c.name;
  }
}

TEST(PublicNet, PhoneDecliningEncryptionFailsTheJoinAndClosesTheLink) {
  asio::io_context io;
  ScriptedRelay relay(io);
  const JoinRun run = run_join(io, relay,
                           with(script_of({kRegistered, peer_ready(std::nullopt)}), [](Script& s) { s.phone_encrypts = false; }),
                           request_for(relay));
  ASSERT_TRUE(run.join.error);
  EXPECT_EQ(run.join.error->kind, TransportError::Kind::Handshake);
  // rfind with position 0 can only match at the start, so this checks the prefix and leaves the
  // rest of the text open.
  EXPECT_EQ(run.join.error->text().rfind("handshake failed: ", 0), 0u) << run.join.error->text();
  EXPECT_TRUE(run.relay.closed_without_more) << "no plain frame may follow";
}

TEST(PublicNet, StopWhileWaitingInTheRoomEndsTheJoinAndWritesNothing) {
  asio::io_context io;
  ScriptedRelay relay(io);
  // One flag shared by the script and the request. The relay sets it once the probe ack is out,
  // while the join is still waiting for a peer that this script never announces.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Script script = script_of({kRegistered, kProbeAck});
  script.phone_answers = false;
  script.stop_after_signalling = stop;
  const JoinRun run = run_join(io, relay, std::move(script), request_for(relay, stop));
  ASSERT_TRUE(run.join.error);
  EXPECT_EQ(run.join.error->kind, TransportError::Kind::ConnectionClosed);
  EXPECT_TRUE(run.relay.closed_without_more) << "the desktop wrote after the stop";
}

TEST(PublicNet, UnreachableRelayGivesTheRelayText) {
  std::uint16_t closed_port = 0;
  {
    asio::io_context io;
    tcp::acceptor unused(io, tcp::endpoint(kLoopback, 0));
    // The listener is closed at the end of this block. Nothing listens on its port afterwards, so
    // a connect to it is refused at once.
    closed_port = unused.local_endpoint().port();
  }
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port);
  // The second address has no port, so it fails as an address and not as a refused connection.
  // Both texts name the relay just as the request gave it.
  const std::pair<std::string, std::string> cases[] = {
      {closed, "relay error: gagal konek ke relay " + closed + ": Connection refused"},
      {"127.0.0.1", "relay error: gagal konek ke relay 127.0.0.1: invalid socket address"},
  };
  for (const auto& [relay_text, text] : cases) {
    asio::io_context io;
    PublicJoinRequest request{.relay_server = relay_text, .room_code = "R", .client_name = "D", .passphrase = "p",
                              .stop = std::make_shared<std::atomic<bool>>(false)};
    auto future = asio::co_spawn(io, join_and_ping(std::move(request)), asio::use_future);
    ASSERT_TRUE(run_until_ready(io, future));
    const JoinOutcome outcome = future.get();
    ASSERT_TRUE(outcome.error) << relay_text;
    EXPECT_EQ(outcome.error->text(), text);
  }
}

TEST(PublicNet, ARelayThatNeverAnswersTheConnectGivesTheRelayText) {
  std::optional<JoinOutcome> outcome;
  // The io_context is created inside the callback, so the join opens its socket and connects while
  // SYNs go unanswered. A returned text says why that setup could not be made, and the test is
  // then skipped.
  const auto unavailable = test_support::run_without_syn_answers([&] {
    asio::io_context io;
    // The timeout of 300 ms is far below kDeadline, so the join has to give up by itself before
    // the test would call it hung.
    PublicJoinRequest request{.relay_server = "127.0.0.1:" + std::to_string(test_support::kUnansweredPort),
                              .room_code = "R", .client_name = "D", .passphrase = "p",
                              .stop = std::make_shared<std::atomic<bool>>(false), .connect_timeout = 300ms};
    auto future = asio::co_spawn(io, join_and_ping(std::move(request)), asio::use_future);
    if (run_until_ready(io, future)) outcome = future.get();
  });
  if (unavailable) GTEST_SKIP() << "needs a network namespace that drops SYNs: " << *unavailable;
  ASSERT_TRUE(outcome) << "the join hung";
  ASSERT_TRUE(outcome->error);
  // The port is written out here, so this text must change together with kUnansweredPort.
  EXPECT_EQ(outcome->error->text(),
            "relay error: gagal konek ke relay 127.0.0.1:4747: no answer from 127.0.0.1:4747 within 300 ms");
}

// ---- the punch ----------------------------------------------------------------------

// How the test's phone answers the desktop's first punch.
enum class Answer { Valid, FromAnotherSocket, RoomInOtherCase, GarbageThenValid, Silent };

struct PhoneUdp {
  std::vector<std::string> punches;  // what reached the phone's advertised socket
  // Set only for Valid and FromAnotherSocket, the two answers that PunchTable expects to give a
  // direct path.
  std::optional<udp::endpoint> answered_from;
};

// Waits up to 3 s for the first punch, which also tells it where to send the answer, then goes on
// collecting until 500 ms pass without a datagram. Both sockets are references and must outlive
// the coroutine.
asio::awaitable<PhoneUdp> play_phone_udp(udp::socket& phone, udp::socket& other, Answer answer) {
  PhoneUdp view;
  std::array<char, 1024> buffer{};
  udp::endpoint desktop;
  asio::steady_timer timer(co_await asio::this_coro::executor, 3s);
  auto first = co_await (phone.async_receive_from(asio::buffer(buffer), desktop, asio::use_awaitable) ||
                         timer.async_wait(asio::use_awaitable));
  if (first.index() != 0) co_return view;
  view.punches.emplace_back(buffer.data(), std::get<0>(first));
  // Kept in a named local because the coroutine reaches its captures through the lambda object,
  // which has to exist until the send is done.
  const auto send = [&](udp::socket& from, std::string_view text) -> asio::awaitable<void> {
    co_await from.async_send_to(asio::buffer(text), desktop, asio::use_awaitable);
  };
  constexpr std::string_view valid = R"({"magic":"QLNX_PUNCH","room_code":"ABCD-EFGH","role":"phone","probe_id":1345474561})";
  switch (answer) {
    case Answer::Valid: co_await send(phone, valid); view.answered_from = phone.local_endpoint(); break;
    case Answer::FromAnotherSocket: co_await send(other, valid); view.answered_from = other.local_endpoint(); break;
    case Answer::RoomInOtherCase:
      // Differs from `valid` only in the case of the room code. The code in a join request is
      // normalised, but the one in a punch has to match exactly.
      co_await send(phone, R"({"magic":"QLNX_PUNCH","room_code":"abcd-efgh","role":"phone","probe_id":1345474561})");
      break;
    case Answer::GarbageThenValid: {
      co_await send(phone, "not json");
      // The pause keeps the two datagrams in order, so the garbage is what the desktop receives
      // first.
      asio::steady_timer pause(co_await asio::this_coro::executor, 10ms);
      co_await pause.async_wait(asio::use_awaitable);
      co_await send(phone, valid);
      break;
    }
    case Answer::Silent: break;
  }
  while (auto more = co_await receive_datagram(phone, 500ms)) view.punches.push_back(*more);
  co_return view;
}

TEST(PublicNet, PunchTable) {
  const struct {
    const char* name;
    Answer answer;
    bool direct;
  } cases[] = {
      {"valid answer", Answer::Valid, true},
      {"answer from another address counts", Answer::FromAnotherSocket, true},
      {"room differing in case is refused", Answer::RoomInOtherCase, false},
      {"the first datagram decides", Answer::GarbageThenValid, false},
      {"no answer within the window", Answer::Silent, false},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    ScriptedRelay relay(io);
    udp::socket phone(io, udp::endpoint(kLoopback, 0));
    udp::socket other(io, udp::endpoint(kLoopback, 0));
    // The coroutine starts only when run_join drives the io_context, and its 3 s begin then. They
    // have to cover the registration and the probes that come before the first punch.
    auto phone_future = asio::co_spawn(io, play_phone_udp(phone, other, c.answer), asio::use_future);
    const std::string phone_address = udp_address_text(phone.local_endpoint());
    const JoinRun run = run_join(io, relay, script_of({kRegistered, peer_ready(phone_address)}),
                             request_for(relay));
    // The phone listens for 500 ms after the last punch and may outlast the join, so the
    // io_context is driven again until it is done.
    ASSERT_TRUE(run_until_ready(io, phone_future)) << c.name;
    const PhoneUdp phone_view = phone_future.get();

    ASSERT_FALSE(run.join.error) << c.name << ": " << run.join.error->text();
    ASSERT_TRUE(run.join.path) << c.name;
    EXPECT_EQ(run.join.path->kind == PublicPath::Kind::Direct, c.direct) << c.name;
    EXPECT_EQ(run.join.path_label, c.direct ? "PUBLIC P2P+E2EE" : "PUBLIC RELAY E2EE") << c.name;
    if (c.direct) {
      // The path holds the address the answer came from. For FromAnotherSocket that is the port of
      // `other`, not the one announced in peer_ready.
      EXPECT_EQ(run.join.path->phone_udp, *phone_view.answered_from) << c.name;
    }
    // The count is the same for every answer: one punch is read before the phone replies and three
    // are collected after, even when the first reply was already valid.
    ASSERT_EQ(phone_view.punches.size(), 4u) << c.name;
    for (const std::string& punch : phone_view.punches) {
      EXPECT_EQ(punch, R"({"magic":"QLNX_PUNCH","room_code":"ABCD-EFGH","role":"desktop","probe_id":1345474561})");
    }
    EXPECT_TRUE(run.relay.first_opened) << c.name << ": the stream runs through the relay either way";
  }
}

TEST(PublicNet, PeerAddressThatIsNoIpAddressMeansNoPunch) {
  asio::io_context io;
  ScriptedRelay relay(io);
  // A host name is not looked up; the join goes on over the relay as if no address had been given.
  const JoinRun run = run_join(io, relay, script_of({kRegistered, peer_ready("phone.example:5000")}),
                           request_for(relay));
  ASSERT_FALSE(run.join.error) << run.join.error->text();
  EXPECT_EQ(run.join.path->kind, PublicPath::Kind::Relayed);
  EXPECT_TRUE(run.relay.first_opened);
}

// ---- pure helpers --------------------------------------------------------------------

TEST(PublicNet, RoomCodesUseTheUnambiguousAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string code = generate_room_code();
    ASSERT_EQ(code.size(), 9u) << code;
    EXPECT_EQ(code[4], '-') << code;
    for (std::size_t k = 0; k < code.size(); ++k) {
      if (k == 4) continue;
      // The alphabet has 24 letters and 8 digits, leaving out I, O, 0 and 1, which are easily
      // confused when a code is read aloud or typed.
      EXPECT_NE(std::string_view("ABCDEFGHJKLMNPQRSTUVWXYZ23456789").find(code[k]), std::string_view::npos) << code;
    }
    seen.insert(code);
  }
  // Eight characters out of 32 give 2^40 codes, so 200 random ones hardly ever repeat and the
  // limit of 190 leaves ample room.
  EXPECT_GT(seen.size(), 190u) << "codes repeat: the generator is not random";
}

TEST(PublicNet, AddressesAndRoomTexts) {
  EXPECT_EQ(normalize_room_code(" \tabcd-efgh \n"), "ABCD-EFGH");
  // An empty passphrase still leaves the colon in the salt.
  EXPECT_EQ(public_room_salt("ABCD-EFGH", ""), "ABCD-EFGH:");
  EXPECT_EQ(public_room_salt("ABCD-EFGH", "pass word"), "ABCD-EFGH:pass word");
  EXPECT_EQ(relay_udp_endpoint(tcp::endpoint(kLoopback, 7890)).port(), 7891);
  // UDP uses the TCP port plus one, but 65535 has no successor and stays as it is instead of
  // wrapping round to 0.
  EXPECT_EQ(relay_udp_endpoint(tcp::endpoint(kLoopback, 65535)).port(), 65535);

  // "2001:db8::1:5000" is a valid IPv6 address in itself, so without brackets nothing marks 5000
  // as a port. 70000 is above the highest port, 65535, and an empty port is refused like a missing
  // one.
  const std::pair<std::string_view, std::optional<std::string>> addresses[] = {
      {"198.51.100.2:5000", "198.51.100.2:5000"},
      {"[2001:db8::1]:5000", "[2001:db8::1]:5000"},
      {"2001:db8::1:5000", std::nullopt},  // IPv6 without brackets
      {"phone.example:5000", std::nullopt},
      {"198.51.100.2", std::nullopt},
      {"198.51.100.2:70000", std::nullopt},
      {"198.51.100.2:", std::nullopt},
  };
  for (const auto& [text, expected] : addresses) {
    const auto parsed = parse_udp_address(text);
    // Accepted addresses are formatted back to text, so one comparison covers both
    // parse_udp_address and udp_address_text.
    EXPECT_EQ(parsed ? std::optional<std::string>(udp_address_text(*parsed)) : std::nullopt, expected) << text;
  }
}

TEST(PublicNet, RelayMessagesThatEndAnEstablishedLink) {
  const auto ending = [](const RelayMessage& message) {
    auto error = relay_link_ending(relay_control_frame(message, 0));
    return error ? error->text() : std::string("none");
  };
  EXPECT_EQ(ending(RelayPeerDisconnected{"phone left the room"}), "relay error: peer disconnected: phone left the room");
  EXPECT_EQ(ending(RelayError{"relay shutting down"}), "relay error: relay shutting down");
  EXPECT_EQ(ending(RelayUdpProbeAck{"1.2.3.4:5"}), "none");
  // On an established link a control frame that does not parse is no reason to end it, whereas
  // during signalling bad JSON fails the join.
  EXPECT_FALSE(relay_link_ending(raw_frame(PacketType::RelayControl, "garbage")));
  // The payload is a proper relay error, but only the RelayControl packet type gives it that
  // meaning.
  EXPECT_FALSE(relay_link_ending(raw_frame(PacketType::Telemetry, R"({"op":"error","message":"x"})")));
}

}  // namespace
}  // namespace quillonex
