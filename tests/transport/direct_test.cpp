/*
 * Checks the desktop's connecting, handshake and Wi-Fi server code over loopback sockets, against
 * peers scripted as coroutines. Desktop and peer share one io_context on the test thread, so a
 * spawned peer moves forward only while something drives the loop. A typical test spawns its peer,
 * runs the desktop's call to its end, then keeps turning the loop until the peer's future is ready
 * and compares what both sides saw. The peers read the desktop's Hello and answer by script, stay
 * silent, or send noise. The connect time-out tests also need a network namespace that drops SYNs,
 * and skip without one.
 */
#include "transport/direct.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/write.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "tests/transport/syn_drop_namespace.h"
#include "transport/awaiting.h"
#include "transport/e2ee_constants.h"


namespace quillonex {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Port 0 makes the kernel pick a free port, so tests read the real one back with local_endpoint()
// and never collide on a fixed number.
const tcp::endpoint kLoopbackAnyPort(asio::ip::make_address("127.0.0.1"), 0);

// The PC's address for server mode: a private LAN address wins over a routed
// one that is not (a VPN's), and there is one without any route at all.
TEST(LocalLanIp, ChoosesALanAddressWhateverTheRoutes) {
  using Addresses = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<std::string> routed;
    Addresses interfaces;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"routed LAN", "192.168.1.20", {"10.8.0.2", "192.168.1.20"}, "192.168.1.20"},
      {"no default route", std::nullopt, {"192.168.77.5"}, "192.168.77.5"},
      {"routed through a tunnel", "100.64.3.7", {"100.64.3.7", "172.20.4.2"}, "172.20.4.2"},
      {"172.32 is not private", std::nullopt, {"172.32.0.1", "10.1.2.3"}, "10.1.2.3"},
      {"only a public address", "203.0.113.4", {"203.0.113.4"}, "203.0.113.4"},
      {"no private interface, no route", std::nullopt, {"100.64.3.7"}, "100.64.3.7"},
      {"nothing", std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_lan_address(c.routed, c.interfaces), c.chosen) << c.name;
}

// co_spawn wants a default-constructible result; Result<T, E> is not one.
template <class T>
asio::awaitable<std::optional<T>> wrapped(asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

// One io_context on the test thread; `run` drives it until `task` completes.
struct Loop {
  // Sockets, acceptors and timers made from this context refer to it, so a test declares its Loop
  // before them and they are destroyed first.
  asio::io_context io;

  // Returns as soon as `task` is done, not when the context runs dry. Other spawned coroutines
  // advance as a side effect and may be left suspended halfway, which is why tests go on calling
  // run_one() for the peer afterwards.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(io, wrapped(std::move(task)), asio::use_future);
    // A context that ran out of work in an earlier call stays stopped, and run_one() would then
    // return at once without running a handler, so the loop below would spin forever.
    io.restart();
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
    // get() rethrows an exception that escaped the task; the dereference takes off the optional
    // that wrapped() put around the result.
    return *future.get();
  }
  template <class T>
  std::future<T> spawn(asio::awaitable<T> task) {
    // Only queues the task: nothing runs until the loop is driven. T goes to co_spawn as it is, so
    // a task yielding a Result has to be passed through wrapped() by the caller. Dropping the
    // returned future does not block or cancel the task.
    return asio::co_spawn(io, std::move(task), asio::use_future);
  }
};

LinkOptions desktop_options(bool wants_encryption, std::string passphrase = "") {
  return LinkOptions{.client_name = "Test Desktop", .passphrase = std::move(passphrase),
                     .wants_encryption = wants_encryption};
}

// ---- a scripted phone ------------------------------------------------------

// How the fake phone answers the desktop's Hello.
enum class Reply { HelloAckPlain, HelloAckEncrypted, HelloAckShortKey, HelloAckWithoutE2eeField, Capabilities };

// What the fake phone saw.
struct PhoneView {
  SessionHello desktop_hello;
  // Stays 0 when no Hello could be read.
  std::uint64_t hello_timestamp_us = 0;
  std::optional<StreamFrame> next_frame;  // the desktop's first frame after the handshake, as opened
  bool closed_after_reply = false;        // the desktop closed the socket instead
};

// Takes the payload as literal text instead of going through hello_frame, so a reply can lack a
// field that a serialized SessionHello carries.
StreamFrame raw_json_frame(PacketType type, std::string_view json) {
  return StreamFrame{.packet_type = type, .timestamp_us = wall_clock_us(), .payload = SharedBytes::copy_of(json)};
}

// What the fake phone does between the desktop's Hello and its answer.
using BeforeAnswer = std::function<void()>;
// A named empty hook: a default argument built in place inside a co_await
// expression is destroyed twice by GCC 12 (see transport/direct.cpp).
const BeforeAnswer kAnswerAtOnce;

// Reads the Hello, calls `before_answer`, sends `reply`, then reads one more
// frame (opening it when the phone agreed to encrypt).
asio::awaitable<PhoneView> fake_phone(tcp::socket socket, Reply reply, BeforeAnswer before_answer = kAnswerAtOnce) {
  PhoneView view;
  auto hello = co_await read_frame(socket);
  // EXPECT rather than ASSERT: the ASSERT macros contain a plain `return`, which a coroutine may
  // not use. Hence the separate check that leaves with a default view.
  EXPECT_TRUE(hello.has_value());
  if (!hello) co_return view;
  // At this point the desktop has sent its Hello and is still owed an answer, so the hook sees the
  // state in the middle of a handshake. The test for emptiness matters because calling an empty
  // std::function throws.
  if (before_answer) before_answer();
  EXPECT_EQ(hello->packet_type, PacketType::Hello);
  view.hello_timestamp_us = hello->timestamp_us;
  view.desktop_hello = *parse_hello(hello->payload);

  const auto keys = generate_key_pair();
  // Only HelloAckPlain turns supports_e2ee off. HelloAckShortKey still offers encryption, so its
  // damaged key is one the desktop has a reason to use.
  SessionHello answer{.client_name = "Fake Phone", .role = PeerRole::Phone, .public_key_hex = keys.public_key_hex,
                      .supports_e2ee = reply != Reply::HelloAckPlain};
  // Drops one of 64 hex digits, which gives the "got 63" in the expected error text.
  if (reply == Reply::HelloAckShortKey) answer.public_key_hex.pop_back();
  StreamFrame out = *hello_frame(PacketType::HelloAck, answer, wall_clock_us());
  if (reply == Reply::HelloAckWithoutE2eeField) {
    out = raw_json_frame(PacketType::HelloAck, R"({"client_name":"P","role":"phone","public_key_hex":"ab"})");
  }
  if (reply == Reply::Capabilities) out = raw_json_frame(PacketType::Capabilities, "{}");
  auto written = co_await write_frame(socket, out);
  EXPECT_TRUE(written.has_value());

  // Stays null unless the phone's answer and the desktop's Hello both offer encryption. With
  // "desktop declines" the reply is HelloAckEncrypted but the Hello says no, so the next frame is
  // read as plain. A desktop that sealed it anyway would show up as a wrong packet type in the
  // test.
  std::shared_ptr<SessionCipher> cipher;
  if (reply == Reply::HelloAckEncrypted && view.desktop_hello.supports_e2ee) {
    cipher = *derive_session_keys(keys.secret, view.desktop_hello.public_key_hex, kE2eeDefaultSalt, CipherSide::Phone);
  }
  // Waits for either outcome of the handshake: a first frame if the desktop went on, or the end of
  // the connection if it gave up. A read error of another kind sets neither field, so it cannot
  // pass for a clean close.
  auto next = co_await read_frame(socket);
  if (!next) {
    view.closed_after_reply = next.error().kind == TransportError::Kind::ConnectionClosed;
    co_return view;
  }
  if (cipher) {
    EXPECT_EQ(next->packet_type, PacketType::EncryptedEnvelope);
    EXPECT_EQ(next->flags, FLAG_ENCRYPTED);
    // Opening with keys derived from the phone's own secret shows that both ends reached matching
    // keys, not merely that the frame was marked as encrypted.
    auto opened = cipher->open(*next);
    EXPECT_TRUE(opened.has_value());
    if (opened) view.next_frame = *opened;
  } else {
    view.next_frame = *next;
  }
  co_return view;
}

// The acceptor is held by reference across the suspension, so the caller keeps it alive until this
// coroutine has finished.
asio::awaitable<PhoneView> accept_fake_phone(tcp::acceptor& acceptor, Reply reply) {
  tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
  co_return co_await fake_phone(std::move(socket), reply);
}

// The reverse direction, for server mode: the phone dials and the desktop listens. The handshake
// script stays the same, with the desktop still sending the first Hello.
asio::awaitable<PhoneView> connect_fake_phone(tcp::endpoint server, Reply reply,
                                              BeforeAnswer before_answer = kAnswerAtOnce) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect(server, asio::use_awaitable);
  co_return co_await fake_phone(std::move(socket), reply, std::move(before_answer));
}

// The desktop's side: connect, and on success send one Ping over the link.
asio::awaitable<LinkResult> connect_and_ping(tcp::endpoint phone, LinkOptions options) {
  // No temporaries inside co_await expressions (see transport/direct.cpp).
  std::string label(kPathWifiLan);
  auto link = co_await connect_direct(phone, std::move(options), std::move(label));
  // Sequence 7 is the mark the test looks for in the phone's view; it shows that the frame arrived
  // whole, and not just that some Ping did.
  StreamFrame ping = ping_frame(wall_clock_us(), 7);
  if (link) co_await link->link.outgoing.send(std::move(ping));
  co_return link;
}

// ---- desktop_handshake through connect_direct ------------------------------

TEST(DesktopHandshake, AgreesOnEncryptionOnlyWhenBothSidesWantIt) {
  struct Case {
    const char* name;
    bool desktop_wants;
    Reply reply;
    bool encrypted;
  };
  const Case cases[] = {
      {"both want it", true, Reply::HelloAckEncrypted, true},
      {"phone declines", true, Reply::HelloAckPlain, false},
      {"desktop declines (USB)", false, Reply::HelloAckEncrypted, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop;
    tcp::acceptor acceptor(loop.io, kLoopbackAnyPort);
    auto phone = loop.spawn(accept_fake_phone(acceptor, c.reply));
    // The acceptor has been listening since its construction, so the connect succeeds even if the
    // phone's coroutine has not reached its accept yet.
    auto link = loop.run(connect_and_ping(acceptor.local_endpoint(), desktop_options(c.desktop_wants)));
    while (phone.wait_for(std::chrono::seconds(0)) != std::future_status::ready) loop.io.run_one();

    ASSERT_TRUE(link.has_value()) << link.error().text();
    // A null cipher is how a link says it is plain.
    EXPECT_EQ(link->cipher != nullptr, c.encrypted);
    EXPECT_EQ(link->peer_hello.client_name, "Fake Phone");
    EXPECT_EQ(link->path_label, kPathWifiLan);

    // get() empties the future, so the view is taken once and kept.
    const PhoneView view = phone.get();
    EXPECT_EQ(view.desktop_hello.client_name, "Test Desktop");
    EXPECT_EQ(view.desktop_hello.role, PeerRole::Desktop);
    EXPECT_EQ(view.desktop_hello.supports_e2ee, c.desktop_wants);
    EXPECT_NE(view.hello_timestamp_us, 0u);
    // Checked in all three cases: the desktop sends a well-formed key even when it declines
    // encryption.
    ASSERT_TRUE(parse_public_key(view.desktop_hello.public_key_hex).has_value());
    // The first frame after the handshake reaches the phone, sealed or not as agreed.
    ASSERT_TRUE(view.next_frame.has_value());
    EXPECT_EQ(view.next_frame->packet_type, PacketType::Ping);
    EXPECT_EQ(view.next_frame->sequence, 7u);
  }
}

TEST(DesktopHandshake, FailsOnAWrongOrMalformedAnswerAndClosesTheSocket) {
  struct Case {
    const char* name;
    Reply reply;
    TransportError::Kind kind;
    // Compared as a whole, prefix included, so rewording a transport error means changing the text
    // here too.
    std::string text;
  };
  const Case cases[] = {
      {"Capabilities first", Reply::Capabilities, TransportError::Kind::Handshake,
       "handshake failed: expected HelloAck, got Capabilities"},
      {"HelloAck without supports_e2ee", Reply::HelloAckWithoutE2eeField, TransportError::Kind::Frame,
       "protocol frame error: json serialization error: missing field `supports_e2ee`"},
      {"63-digit phone key", Reply::HelloAckShortKey, TransportError::Kind::Crypto,
       "encryption/decryption error: expected 64 hex chars for X25519 key, got 63"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop;
    tcp::acceptor acceptor(loop.io, kLoopbackAnyPort);
    auto phone = loop.spawn(accept_fake_phone(acceptor, c.reply));
    // The desktop wants encryption in each of these cases; with the short key both sides therefore
    // agree to encrypt, and the failure comes from the key and not from the negotiation.
    auto link = loop.run(connect_and_ping(acceptor.local_endpoint(), desktop_options(true)));
    while (phone.wait_for(std::chrono::seconds(0)) != std::future_status::ready) loop.io.run_one();

    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().kind, c.kind);
    EXPECT_EQ(link.error().text(), c.text);
    // connect_and_ping sends nothing after a failure, so the phone's second read can end only when
    // the desktop lets go of the socket.
    EXPECT_TRUE(phone.get().closed_after_reply);
  }
}

// ---- connecting ------------------------------------------------------------

TEST(ConnectFirst, ReportsAnEmptyListAndTheLastFailure) {
  Loop loop;
  auto none = loop.run(connect_first({}));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "I/O error: could not resolve to any address");

  tcp::endpoint closed_port;
  {
    // Binding and then closing at the end of the scope yields a port that was just free and that
    // nobody listens on, so a connect to it is refused at once instead of timing out.
    tcp::acceptor acceptor(loop.io, kLoopbackAnyPort);
    closed_port = acceptor.local_endpoint();
  }
  // The same dead endpoint twice: the first refusal must not end the attempt, and the error
  // reported is that of the last address tried.
  auto refused = loop.run(connect_first({closed_port, closed_port}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, TransportError::Kind::Io);
  EXPECT_EQ(refused.error().os_error, asio::error::connection_refused);
}

// ---- a connect nobody answers ------------------------------------------------

std::shared_ptr<std::atomic<bool>> new_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Sets `flag` after 100 ms, while the attempt is waiting.
asio::awaitable<void> set_soon(std::shared_ptr<std::atomic<bool>> flag) {
  co_await sleep_for(100ms);
  flag->store(true);
}

const tcp::endpoint kUnanswered(asio::ip::make_address(test_support::kUnansweredAddress),
                                test_support::kUnansweredPort);

TEST(ConnectTimeout, AConnectNobodyAnswersEndsAtItsTimeOutOrAtTheStopFlag) {
  struct Case {
    const char* name;
    std::chrono::milliseconds connect_timeout;
    bool stop_while_waiting;
    std::string text;
  };
  // Each row leaves one way to end: 300 ms with no stop flag set, or a flag set after about 100 ms
  // with the time-out an hour off. If the flag were ignored, the second row would hang rather than
  // fail quickly.
  const Case cases[] = {
      {"the time-out", 300ms, false, "I/O error: no answer from 127.0.0.1:4747 within 300 ms"},
      {"the stop flag (the time-out is far away)", 1h, true, "connection closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the lambda so that the result survives the Loop inside it. The outer
    // optional tells whether the attempt ran at all, the LinkResult within whether it connected;
    // hence the two assertions below.
    std::optional<LinkResult> link;
    const auto unavailable = test_support::run_without_syn_answers([&] {
      Loop loop;
      auto stop = new_stop_flag();
      if (c.stop_while_waiting) loop.spawn(set_soon(stop));
      std::string label(kPathWifiLan);
      AttemptLimits limits{.connect_timeout = c.connect_timeout, .handshake_timeout = kHandshakeTimeout, .stop = stop};
      link = loop.run(connect_direct(kUnanswered, desktop_options(true), std::move(label), std::move(limits)));
    });
    if (unavailable) GTEST_SKIP() << "needs a network namespace that drops SYNs: " << *unavailable;
    ASSERT_TRUE(link);
    ASSERT_FALSE(link->has_value());
    EXPECT_EQ(link->error().text(), c.text);
  }
}

TEST(ConnectTimeout, ConnectFirstMovesOnFromAnAddressNobodyAnswers) {
  tcp::endpoint listening;
  std::optional<tcp::endpoint> connected_to;
  std::string failure;
  const auto unavailable = test_support::run_without_syn_answers([&] {
    Loop loop;
    tcp::acceptor acceptor(loop.io, kLoopbackAnyPort);  // only the one port swallows SYNs
    listening = acceptor.local_endpoint();
    // The order matters: the silent address comes first, so reaching the second one proves that
    // the 300 ms ended the first attempt alone. Nobody calls accept, since the kernel completes a
    // connection to a listening socket by itself.
    auto socket = loop.run(connect_first({kUnanswered, listening}, 300ms));
    // Read here because the socket belongs to this lambda's Loop and cannot outlive it; only plain
    // values leave the lambda.
    if (socket) connected_to = socket->remote_endpoint();
    if (!socket) failure = socket.error().text();
  });
  if (unavailable) GTEST_SKIP() << "needs a network namespace that drops SYNs: " << *unavailable;
  ASSERT_TRUE(connected_to) << failure;
  EXPECT_EQ(*connected_to, listening);
}

TEST(WifiPathLabel, OnlyTheWifiDirectGroupNetworkIsDirect) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"192.168.49.7:7878", kPathWifiDirect}, {"192.168.49.1", kPathWifiDirect},
      {"192.168.4.7:7878", kPathWifiLan},     {"10.0.0.5:7878", kPathWifiLan},
      {"192.168.49.", kPathWifiDirect}, {"192.168.49", kPathWifiLan},
      {"192.168.490.1:7878", kPathWifiLan}, {"", kPathWifiLan},
  };
  for (const auto& [address, label] : cases) EXPECT_EQ(wifi_path_label(address), label) << address;
}

// ---- Wi-Fi server mode -----------------------------------------------------

TEST(WifiServer, ServesExactlyOnePhoneThatConnects) {
  Loop loop;
  auto listener = open_wifi_server(loop.io.get_executor(), 0);
  ASSERT_TRUE(listener.has_value());
  // Has to be read before the listener is moved into accept_phone below.
  const std::uint16_t port = listener->local_endpoint().port();
  const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);

  auto phone = loop.spawn(connect_fake_phone(server, Reply::HelloAckEncrypted));
  auto link = loop.run(accept_phone(std::move(*listener), desktop_options(true), new_stop_flag()));
  ASSERT_TRUE(link.has_value()) << link.error().error.text();
  EXPECT_EQ(link->path_label, kPathWifiServer);
  EXPECT_NE(link->cipher, nullptr);
  // The lambda captures by reference and is called on the spot. Its closure is a temporary that
  // lives to the end of this full expression, and run() finishes the coroutine within it, so the
  // captures stay valid across each suspension.
  loop.run([&]() -> asio::awaitable<bool> {
    StreamFrame ping = ping_frame(1, 9);
    co_return co_await link->link.outgoing.send(std::move(ping));
  }());
  while (phone.wait_for(std::chrono::seconds(0)) != std::future_status::ready) loop.io.run_one();
  const PhoneView view = phone.get();
  ASSERT_TRUE(view.next_frame.has_value());
  EXPECT_EQ(view.next_frame->packet_type, PacketType::Ping);

  // The listener closed with the first phone: nobody else gets in.
  tcp::socket second(loop.io);
  // The overload taking an error code does not throw, so the refusal can be compared as a value.
  asio::error_code error;
  second.connect(server, error);
  EXPECT_EQ(error, asio::error::connection_refused);
}

TEST(WifiServer, StopFlagEndsTheWaitWithoutAStatusLine) {
  Loop loop;
  auto stop = new_stop_flag();
  // The flag is a parameter, not a capture: this closure is destroyed at the end of the statement
  // while the coroutine is still waiting on its timer. Parameters are copied into the coroutine
  // frame; captures would be left dangling.
  auto setter = loop.spawn([](std::shared_ptr<std::atomic<bool>> flag) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    co_await timer.async_wait(asio::use_awaitable);
    flag->store(true);
  }(stop));
  auto result = loop.run(serve_wifi(0, desktop_options(true), stop));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().stage, WifiServerFailure::Stage::Stopped);
  EXPECT_EQ(result.error().error.kind, TransportError::Kind::ConnectionClosed);
  EXPECT_EQ(result.error().status_line(), std::nullopt);
}

TEST(WifiServer, PortInUseGivesTheOpenFailureLine) {
  Loop loop;
  // Holds the port on all IPv4 interfaces for the whole test, so the server fails while opening
  // and never gets to waiting for a phone.
  tcp::acceptor occupant(loop.io, tcp::endpoint(asio::ip::address_v4::any(), 0));
  const std::uint16_t port = occupant.local_endpoint().port();
  auto result = loop.run(serve_wifi(port, desktop_options(true), new_stop_flag()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().stage, WifiServerFailure::Stage::Bind);
  // Taken from the system instead of written out, because the wording of this message differs
  // between platforms.
  const std::string os_text = std::make_error_code(std::errc::address_in_use).message();
  EXPECT_EQ(result.error().status_line(), "Failed to open server on port " + std::to_string(port) + ": " + os_text);
}

// ---- peers that never complete a handshake --------------------------------

enum class Stranger { Silent, Garbage, WrongReply };

// Takes whatever the desktop sends (its Hello) until it closes; true when it did.
asio::awaitable<bool> read_until_closed(tcp::socket& socket) {
  std::array<std::uint8_t, 256> sink;
  asio::error_code error;
  while (!error) co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, error));
  // A reset counts as closed too: TCP may answer with one instead of an orderly end when a socket
  // is closed with received data still unread, as can happen with the garbage peer's 4096 bytes.
  co_return error == asio::error::eof || error == asio::error::connection_reset;
}

// Connects and misbehaves; returns whether the desktop closed the socket.
asio::awaitable<bool> stranger(tcp::endpoint server, Stranger kind) {
  // This peer sends a well-formed frame of the wrong type, so it gets past framing and fails in
  // the handshake itself.
  if (kind == Stranger::WrongReply) co_return (co_await connect_fake_phone(server, Reply::Capabilities)).closed_after_reply;
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect(server, asio::use_awaitable);
  if (kind == Stranger::Garbage) {
    ByteVector noise(4096);
    // Repeatable noise: the first bytes are 7, 138, 13 and 144 (131 + 7 = 138; 262 + 7 = 269,
    // which wraps to 13). As 131 is odd, each run of 256 bytes holds all byte values once.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 131 + 7);
    co_await asio::async_write(socket, asio::buffer(noise), asio::use_awaitable);
  }
  co_return co_await read_until_closed(socket);
}

// A stranger first; once it is dropped, the phone.
asio::awaitable<std::pair<bool, PhoneView>> stranger_then_phone(tcp::endpoint server, Stranger kind) {
  // Strictly one after the other: the phone dials only after the stranger's connection has ended,
  // so it is served only if the listener outlived the failed handshake.
  const bool dropped = co_await stranger(server, kind);
  co_return std::pair{dropped, co_await connect_fake_phone(server, Reply::HelloAckEncrypted)};
}

// Sets only the handshake's time-out and leaves connect_timeout at its default. Without a second
// argument the attempt has no stop flag.
AttemptLimits limits(std::chrono::milliseconds timeout, StopFlag stop = nullptr) {
  return AttemptLimits{.handshake_timeout = timeout, .stop = std::move(stop)};
}

TEST(DesktopHandshake, ASilentPeerTimesOutAndIsClosed) {
  Loop loop;
  tcp::acceptor acceptor(loop.io, kLoopbackAnyPort);
  auto peer = loop.spawn([](tcp::acceptor& acceptor) -> asio::awaitable<bool> {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    std::array<std::uint8_t, 256> sink;
    asio::error_code error;
    while (!error) co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, error));
    // Stricter than read_until_closed: this peer sends nothing and reads all it is sent, so the
    // desktop's close should arrive as an orderly end and not as a reset.
    co_return error == asio::error::eof;
  }(acceptor));
  std::string label(kPathWifiLan);
  auto link = loop.run(connect_direct(acceptor.local_endpoint(), desktop_options(true), std::move(label),
                                      limits(std::chrono::milliseconds(300))));
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().kind, TransportError::Kind::Handshake);
  EXPECT_EQ(link.error().text(), "handshake failed: no answer from the peer within 300 ms");
  while (peer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) loop.io.run_one();
  EXPECT_TRUE(peer.get());
}

TEST(DesktopHandshake, TheStopFlagAbandonsAStalledHandshake) {
  Loop loop;
  tcp::acceptor acceptor(loop.io, kLoopbackAnyPort);
  // Lives to the end of the test so that the connection stays open. Were it closed early, the
  // desktop could fail with ConnectionClosed for that reason, the same kind the stop flag gives,
  // and the test would prove nothing.
  tcp::socket silent(loop.io);
  acceptor.async_accept(silent, [](asio::error_code) {});
  auto stop = new_stop_flag();
  auto setter = loop.spawn([](std::shared_ptr<std::atomic<bool>> flag) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    co_await timer.async_wait(asio::use_awaitable);
    flag->store(true);
  }(stop));
  std::string label(kPathWifiLan);
  // The time-out is far away: only the stop flag can end this attempt.
  auto link = loop.run(connect_direct(acceptor.local_endpoint(), desktop_options(true), std::move(label),
                                      limits(std::chrono::hours(1), stop)));
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().kind, TransportError::Kind::ConnectionClosed);
}

TEST(WifiServer, AStrangerIsDroppedAndThePhoneIsStillServed) {
  const std::pair<const char*, Stranger> cases[] = {
      {"silent peer", Stranger::Silent},
      {"4096 bytes of garbage", Stranger::Garbage},
      {"Capabilities instead of HelloAck", Stranger::WrongReply},
  };
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    Loop loop;
    auto listener = open_wifi_server(loop.io.get_executor(), 0);
    ASSERT_TRUE(listener.has_value());
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), listener->local_endpoint().port());
    auto peers = loop.spawn(stranger_then_phone(server, kind));
    // The 300 ms limit is what gets rid of the silent peer; the other two send something the
    // desktop can reject sooner.
    auto link =
        loop.run(accept_phone(std::move(*listener), desktop_options(true), new_stop_flag(), std::chrono::milliseconds(300)));
    ASSERT_TRUE(link.has_value()) << link.error().error.text();
    EXPECT_EQ(link->peer_hello.client_name, "Fake Phone");
    loop.run([&]() -> asio::awaitable<bool> {
      StreamFrame ping = ping_frame(1, 9);
      co_return co_await link->link.outgoing.send(std::move(ping));
    }());
    while (peers.wait_for(std::chrono::seconds(0)) != std::future_status::ready) loop.io.run_one();
    const auto [dropped, view] = peers.get();
    EXPECT_TRUE(dropped);
    ASSERT_TRUE(view.next_frame.has_value());
    EXPECT_EQ(view.next_frame->packet_type, PacketType::Ping);
  }
}

// Connects and takes the desktop's Hello (its handshake has begun), then
// says nothing: the handshake waits for its whole time-out.
asio::awaitable<std::optional<tcp::socket>> silent_stranger(tcp::endpoint server) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect(server, asio::use_awaitable);
  auto hello = co_await read_frame(socket);
  if (!hello) co_return std::nullopt;
  // Handing the socket to the caller keeps the connection open; left in this frame, it would close
  // when the coroutine ends.
  co_return std::move(socket);
}

// Whether the desktop still holds this connection open (nothing more to read, no end).
bool still_connected(tcp::socket& socket) {
  std::array<std::uint8_t, 1> byte;
  asio::error_code error;
  // Non-blocking, so that an open but idle connection gives would_block instead of hanging the
  // only thread. An ended connection gives eof or another error. A waiting byte would read as
  // success and count as not connected, so the Hello must have been consumed before, as
  // silent_stranger does.
  socket.non_blocking(true);
  socket.read_some(asio::buffer(byte), error);
  socket.non_blocking(false);
  return error == asio::error::would_block;
}

// Until the desktop closes `socket`; false when it has not within 10 s.
asio::awaitable<bool> closed_by_desktop(tcp::socket& socket) {
  // `||` finishes with whichever side completes first and cancels the other. Index 0 means the
  // read ended in time; its value must be true as well, since a read can end with an error that is
  // not a close.
  auto outcome = co_await (read_until_closed(socket) || sleep_for(10s));
  co_return outcome.index() == 0 && std::get<0>(outcome);
}

TEST(WifiServer, TenSilentStrangersDoNotHoldThePhoneBack) {
  Loop loop;
  auto listener = open_wifi_server(loop.io.get_executor(), 0);
  ASSERT_TRUE(listener.has_value());
  const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), listener->local_endpoint().port());
  // Spawned rather than run, because the server has to keep working while the test brings in
  // strangers one by one. wrapped() is needed as spawn() does not add it.
  auto served = loop.spawn(wrapped(accept_phone(std::move(*listener), desktop_options(true), new_stop_flag())));

  // Each stranger's handshake stays pending for the whole time-out (5 s).
  std::vector<tcp::socket> strangers;
  // Each round returns only once that stranger has received its Hello, while the earlier ones are
  // still pending. A server handling one handshake at a time would keep the second stranger
  // waiting for the first one's time-out.
  for (int i = 0; i < 10; ++i) {
    auto stranger = loop.run(silent_stranger(server));
    ASSERT_TRUE(stranger) << "stranger " << i << " got no Hello";
    strangers.push_back(std::move(*stranger));
  }
  bool strangers_connected_when_phone_greeted = false;
  // The hook looks at the strangers at the moment the phone has its Hello. Checking after the
  // phone was served would be too late, as the server then closes them all. The captured locals
  // outlive the loop that drives this coroutine.
  auto phone = loop.spawn(connect_fake_phone(server, Reply::HelloAckEncrypted, [&] {
    strangers_connected_when_phone_greeted = std::all_of(strangers.begin(), strangers.end(), still_connected);
  }));
  while (served.wait_for(0s) != std::future_status::ready) loop.io.run_one();
  auto link = std::move(*served.get());
  ASSERT_TRUE(link.has_value()) << link.error().error.text();
  EXPECT_EQ(link->peer_hello.client_name, "Fake Phone");
  EXPECT_TRUE(strangers_connected_when_phone_greeted) << "a stranger was dropped before the phone was served";

  // Served: every other handshake is ended and its connection closed.
  for (auto& stranger : strangers) EXPECT_TRUE(loop.run(closed_by_desktop(stranger)));
}

TEST(WifiServer, StopFlagEndsAStrangersHandshake) {
  Loop loop;
  auto listener = open_wifi_server(loop.io.get_executor(), 0);
  ASSERT_TRUE(listener.has_value());
  const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), listener->local_endpoint().port());
  auto stop = new_stop_flag();
  auto idle = loop.spawn([](tcp::endpoint server, std::shared_ptr<std::atomic<bool>> flag) -> asio::awaitable<bool> {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect(server, asio::use_awaitable);
    // async_read returns only when the buffer is full, so a whole frame header has arrived before
    // the flag is set. That ties the stop to a handshake in progress, with no guess at how long a
    // timer should wait.
    std::array<std::uint8_t, kFrameHeaderSize> header;  // the desktop's Hello has begun
    co_await asio::async_read(socket, asio::buffer(header), asio::use_awaitable);
    flag->store(true);
    co_return true;
  }(server, stop));
  // With an hour allowed for the handshake, the test cannot pass by way of the time-out.
  auto result = loop.run(accept_phone(std::move(*listener), desktop_options(true), stop, std::chrono::hours(1)));
  ASSERT_FALSE(result.has_value());
  // The outcome matches a stop while no peer is connected: the Stopped stage and no status line,
  // not a handshake error from the stranger.
  EXPECT_EQ(result.error().stage, WifiServerFailure::Stage::Stopped);
  EXPECT_EQ(result.error().status_line(), std::nullopt);
}

}  // namespace
}  // namespace quillonex
