/*
 * Plays the clients of a BrowserServer over real local sockets: raw HTTP requests for the page
 * files, and a page that opens the WebSocket stream, over TLS and over plain TCP. Server and
 * clients are coroutines on the fixture's one io_context, which advances just while the test is
 * inside run or finish. A stream test therefore starts next_phone first, plays the page's part
 * with run, and then collects the link, or the error after setting the stop flag, with finish.
 * Refusals are recognised by the HTTP status in the answer or in the client's error text.
 */
#include "transport/browser_server.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_future.hpp>

#include <future>

#include "protocol/hello.h"
#include "transport/http_request.h"
#include "transport/websocket_client.h"

namespace quillonex {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view kIndex = "<!doctype html><title>camera</title>";
constexpr std::string_view kScript = "export const x = 1;\n";
constexpr std::string_view kNotes = "not served: no known type";

// Returns a view, not a copy, so the text must outlive every use of the span. The file bodies are
// constants; in exchange the request is a by-value parameter and lives in the coroutine frame
// until the write is done.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Being listed here is not enough to be served: notes.txt is in the table, yet a request for it is
// expected to give 404.
const WebFile kFiles[] = {
    {"index.html", bytes_of(kIndex)},
    {"app.js", bytes_of(kScript)},
    {"notes.txt", bytes_of(kNotes)},
};

// Made on the first call and kept for the rest of the process, so the fixtures share one
// certificate instead of generating their own.
const TlsIdentity& test_identity() {
  static const TlsIdentity identity = *make_certificate(
      {.ip_addresses = {"127.0.0.1"}, .dns_names = {"localhost"}}, std::chrono::system_clock::now());
  return identity;
}

// The server on a free loopback port, and the run loop the test and its
// clients share (one thread, as on the run time).
struct ServerFixture {
  // Declared first so that it is destroyed last: the server runs on this context's executor and
  // has to go before it.
  asio::io_context io;
  std::string token = make_pairing_token();
  std::unique_ptr<BrowserServer> server;
  // Shared with next_phone. Setting it ends a wait for which no phone will come; without that,
  // finish would keep looping on the future.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

  explicit ServerFixture(std::chrono::milliseconds deadline = 10s) {
    // Port 0 lets the system pick a free port, so address() has to ask the server which one it
    // got.
    BrowserServerSettings settings{
        .port = 0,
        .client_name = "Test Desktop",
        .token = token,
        .tls = *tls_server_context(test_identity()),
        .files = kFiles,
        .connection_deadline = deadline,
    };
    server = std::move(*BrowserServer::open(io.get_executor(), std::move(settings)));
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    // An io_context that ran out of work stays stopped, and run_one then returns at once without
    // running anything. The restart makes it usable again after an earlier run. Handlers of tasks
    // begun with start also advance in this loop, which is how the server side moves while a
    // client is awaited.
    io.restart();
    while (future.wait_for(0s) != std::future_status::ready) io.run_one();
    return future.get();
  }
  // Starts `task` without waiting for it; its result comes with later runs.
  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future);
  }
  // Takes a future from start on this same fixture. The get() below empties it, so each future can
  // be finished once.
  template <class T>
  T finish(std::future<T>& future) {
    io.restart();
    while (future.wait_for(0s) != std::future_status::ready) io.run_one();
    return future.get();
  }

  BrowserAddress address(bool secure) const {
    return {.secure = secure, .host = "127.0.0.1", .port = server->port(), .token = token};
  }
};

// Sends `request` as it stands over TLS or plain TCP and reads the whole answer.
asio::awaitable<std::string> exchange(std::uint16_t port, bool secure, std::string request) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
  std::unique_ptr<ByteStream> stream;
  if (secure) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    auto tls = std::make_unique<TlsByteStream>(std::move(socket), context);
    // The handshake yields an error code, so false means success.
    EXPECT_FALSE(co_await tls->handshake_as_client("localhost"));
    stream = std::move(tls);
  } else {
    stream = make_plain_stream(std::move(socket));
  }
  co_await stream->write_all(bytes_of(request));
  std::string answer;
  std::array<char, 4096> chunk{};
  for (;;) {
    auto [error, count] = co_await stream->read_some(asio::buffer(chunk));
    // Appended before the error is looked at, so bytes that arrive together with the end of the
    // stream are kept. The loop ends on a read error, normally the server closing the connection
    // after its answer.
    answer.append(chunk.data(), count);
    if (error) break;
  }
  co_return answer;
}

TEST(BrowserServer, ServesThePageFilesToAnyoneAndNothingElse) {
  struct Case {
    const char* request;
    std::string_view status_line;
    std::string_view content_type;  // empty: not looked at
    std::string_view body;
  };
  // The header value alone fills the limit; the 19 bytes before it and the 4 after it put the head
  // 23 bytes over. The string must outlive the table below, which keeps a bare pointer into it.
  const std::string too_large = "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHeadSize, 'a') + "\r\n\r\n";
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "text/html; charset=utf-8", kIndex},
      {"GET /index.html HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "text/html; charset=utf-8", kIndex},
      {"GET /app.js?v=2 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "text/javascript; charset=utf-8", kScript},
      {"HEAD /app.js HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "text/javascript; charset=utf-8", ""},
      {"GET /../app.js HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "", ""},
      {"GET /sub/app.js HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "", ""},
      {"GET /%2e%2e/app.js HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "", ""},
      {"GET /missing.js HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "", ""},
      {"GET /notes.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "", ""},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "", ""},
      {"HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request", "", ""},
      {too_large.c_str(), "HTTP/1.1 431 Request Header Fields Too Large", "", ""},
  };
  ServerFixture fixture;
  for (const bool secure : {true, false}) {
    for (const Case& c : cases) {
      const std::string answer = fixture.run(exchange(fixture.server->port(), secure, c.request));
      // Cut to 30 characters so that the oversized request does not flood a failure message.
      const std::string label = std::string(secure ? "https " : "http ") + std::string(c.request).substr(0, 30);
      EXPECT_TRUE(answer.starts_with(std::string(c.status_line) + "\r\n")) << label << ": " << answer.substr(0, 60);
      if (!c.content_type.empty()) {
        EXPECT_NE(answer.find("\r\nContent-Type: " + std::string(c.content_type) + "\r\n"), std::string::npos) << label;
        // The body begins 4 bytes after the start of the first blank line. For HEAD the answer
        // must end right there, which makes the substring empty. Rows without a content type have
        // just their status line checked.
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.body) << label;
      }
    }
  }
}

// The page's side of the opening exchange: the desktop's Hello arrives
// first; a HelloAck without encryption answers it.
asio::awaitable<Result<SessionHello, TransportError>> answer_as_page(FrameTransport& page) {
  // Waits for the desktop's frame before writing, so the server must already be running next_phone
  // when this is called.
  auto hello = co_await page.read_frame(nullptr);
  if (!hello) co_return unexpected(std::move(hello).error());
  EXPECT_EQ(hello->packet_type, PacketType::Hello);
  auto desktop = parse_hello(hello->payload);
  EXPECT_TRUE(desktop.has_value());
  const SessionHello answer{.client_name = "Test Page", .role = PeerRole::Phone,
                            .public_key_hex = std::string(64, '0'), .supports_e2ee = false};
  // The answer declines encryption, which is why the stream test expects a link whose cipher is
  // null.
  auto sent = co_await page.write_frame(*hello_frame(PacketType::HelloAck, answer, wall_clock_us()));
  if (!sent) co_return unexpected(std::move(sent).error());
  co_return *desktop;
}

asio::awaitable<Result<std::shared_ptr<FrameTransport>, TransportError>> open_page(BrowserAddress address,
                                                                                   WebSocketClientOptions options = {}) {
  // Success means the upgrade was accepted, not that a session exists: the Hello is still to be
  // answered. A refusal comes back as an error that carries the HTTP status.
  auto socket = co_await connect_browser_websocket(std::move(address), std::move(options));
  if (!socket) co_return unexpected(std::move(socket).error());
  co_return websocket_frame_transport(std::move(*socket));
}

TEST(BrowserServer, APhoneOverTheWebSocketBecomesTheSessionsLinkAgainAndAgain) {
  for (const bool secure : {true, false}) {  // plain: from this PC (adb reverse)
    ServerFixture fixture;
    // The page and the link are locals of the loop body, so both are dropped before the second
    // visit. That matters because a page arriving while another is served gets 409.
    for (int visit = 0; visit < 2; ++visit) {  // the page goes away and comes back
      // Started, not run: it completes after the page has connected and answered the Hello, and
      // that happens in the next steps. Waiting for it here would never end.
      auto phone = fixture.start(fixture.server->next_phone(fixture.stop));
      auto page = fixture.run(open_page(fixture.address(secure)));
      ASSERT_TRUE(page.has_value()) << page.error().text();
      auto desktop = fixture.run(answer_as_page(**page));
      ASSERT_TRUE(desktop.has_value()) << desktop.error().text();
      EXPECT_EQ(desktop->client_name, "Test Desktop");
      EXPECT_FALSE(desktop->supports_e2ee);

      LinkResult link = fixture.finish(phone);
      ASSERT_TRUE(link.has_value()) << link.error().text();
      EXPECT_EQ(link->path_label, kPathPhoneBrowser);
      EXPECT_EQ(link->peer_hello.client_name, "Test Page");
      EXPECT_EQ(link->cipher, nullptr);

      // A second page while this one is served is refused.
      auto second = fixture.run(open_page(fixture.address(secure)));
      ASSERT_FALSE(second.has_value());
      EXPECT_EQ(second.error().text(), "handshake failed: server answered 409 Conflict");

      // Frames both ways, one message each.
      const StreamFrame telemetry{.packet_type = PacketType::Telemetry, .sequence = 3,
                                  .payload = SharedBytes::copy_of(std::string_view("{}"))};
      ASSERT_TRUE(fixture.run((*page)->write_frame(telemetry)).has_value());
      auto arrived = fixture.run(link->link.incoming.receive());
      // Two layers are checked: that the channel delivered something, and that what it delivered
      // is a frame and not a transport error.
      ASSERT_TRUE(arrived && arrived->has_value());
      EXPECT_EQ((*arrived)->packet_type, PacketType::Telemetry);
      ASSERT_TRUE(fixture.run(link->link.outgoing.send(ping_frame(5, 9))));
      auto ping = fixture.run((*page)->read_frame(nullptr));
      ASSERT_TRUE(ping.has_value());
      EXPECT_EQ(ping->packet_type, PacketType::Ping);
    }
  }
}

TEST(BrowserServer, RefusesTheStreamWithoutTheTokenOrTls) {
  ServerFixture fixture;
  auto phone = fixture.start(fixture.server->next_phone(fixture.stop));
  // Replaces the digit at index 31 with one that surely differs: a token ending in 7 gets 0 there,
  // and one ending in 0 gets 1.
  const std::string wrong = fixture.token.substr(0, 31) + (fixture.token[31] == '0' ? "1" : "0");
  struct Case {
    const char* why;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"one digit off", wrong},
      {"empty", std::string()},
      {"a prefix", fixture.token.substr(0, 16)},
      {"longer", fixture.token + "0"},
  };
  for (const Case& c : cases) {
    auto page = fixture.run(open_page(fixture.address(true), {.pinned_fingerprint = {}, .token_override = c.token}));
    ASSERT_FALSE(page.has_value()) << c.why;
    EXPECT_EQ(page.error().text(), "handshake failed: server answered 403 Forbidden") << c.why;
  }
  // No token parameter at all, by hand.
  const std::string answer = fixture.run(exchange(fixture.server->port(), true,
                                                  "GET /stream HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                                  "Sec-WebSocket-Version: 13\r\n"
                                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
  // The request carries the usual upgrade headers, so the missing token is what remains to explain
  // the 403.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
  // The same next_phone has been waiting through all the refusals. That it now ends with
  // ConnectionClosed also shows that none of those attempts was taken for the phone.
  fixture.stop->store(true);
  EXPECT_EQ(fixture.finish(phone).error().kind, TransportError::Kind::ConnectionClosed);
}

TEST(BrowserServer, RefusesPlainStreamsFromOtherMachines) {
  const auto lan = local_lan_ip();
  if (!lan) GTEST_SKIP() << "no LAN address: a peer that is not this machine cannot be made";
  ServerFixture fixture;
  auto phone = fixture.start(fixture.server->next_phone(fixture.stop));
  BrowserAddress address = fixture.address(false);
  address.host = *lan;  // seen by the server as coming from the LAN address, not loopback
  auto page = fixture.run(open_page(address));
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().text(), "handshake failed: server answered 403 Forbidden");
  // Same address, now with TLS, is let in: the refusal above was due to the plain connection, not
  // to where it came from.
  address.secure = true;
  EXPECT_TRUE(fixture.run(open_page(address)).has_value());
  // The page just opened was dropped without answering a Hello, so the outcome of next_phone is
  // not examined. The flag is set so that finish can return.
  fixture.stop->store(true);
  (void)fixture.finish(phone);
}

TEST(BrowserServer, AStrangerThatStaysSilentNeitherBlocksThePhoneNorStays) {
  // A short deadline in place of the default 10 s, since the test waits for it to expire at the
  // end.
  ServerFixture fixture(300ms);
  tcp::socket stranger(fixture.io);
  // A blocking connect, done before the run loop turns, so the silent connection is queued ahead
  // of the page's.
  stranger.connect({asio::ip::make_address("127.0.0.1"), fixture.server->port()});
  auto phone = fixture.start(fixture.server->next_phone(fixture.stop));
  auto page = fixture.run(open_page(fixture.address(true)));
  ASSERT_TRUE(page.has_value()) << page.error().text();
  ASSERT_TRUE(fixture.run(answer_as_page(**page)).has_value());
  EXPECT_TRUE(fixture.finish(phone).has_value());
  // The stranger's connection ends at its deadline: the read sees the end.
  auto read = fixture.run([&]() -> asio::awaitable<asio::error_code> {
    // The lambda is a temporary that lives until run returns. Its captures must stay valid while
    // the coroutine is suspended, so it could not be handed to start in this form.
    std::array<char, 16> ignored{};
    asio::error_code error;
    // The end of the stream is the expected result here, so the error goes into a variable instead
    // of being thrown.
    co_await stranger.async_read_some(asio::buffer(ignored), asio::redirect_error(asio::use_awaitable, error));
    co_return error;
  }());
  // eof means the server closed the connection in an orderly way; a reset would give a different
  // error.
  EXPECT_EQ(read, asio::error::eof);
}

TEST(BrowserServer, PairingTokensAreFreshLowercaseHex) {
  const std::string first = make_pairing_token();
  EXPECT_EQ(first.size(), kPairingTokenLength);
  // Finding no character outside the set means that uppercase digits would fail too.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(make_pairing_token(), first);
}

}  // namespace
}  // namespace quillonex
