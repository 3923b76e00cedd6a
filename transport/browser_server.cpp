#include "transport/browser_server.h"

#include <array>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/crypto.h>
#include <sodium.h>

#include "platform/log.h"
#include "transport/awaiting.h"
#include "transport/byte_stream.h"
#include "transport/http_request.h"
#include "transport/listener.h"
#include "transport/websocket.h"

namespace quillonex {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kLogTarget = "quillonex_transport::browser";
constexpr std::uint8_t kTlsHandshakeRecord = 0x16;
constexpr std::string_view kStreamPath = "/stream";

std::string peer_text(const tcp::socket& socket) {
  asio::error_code error;
  const auto peer = socket.remote_endpoint(error);
  return error ? std::string("an unknown address") : endpoint_text(peer);
}

}  // namespace

// What the server's tasks share: the listener, the phone once found and who
// waits for it. Owned jointly by the server and each task (the last owner
// frees it); used on the executor's one thread only, so no lock is needed.
struct BrowserServer::State {
  State(tcp::acceptor listener_, BrowserServerSettings settings_)
      : listener(std::move(listener_)), settings(std::move(settings_)), changed(listener.get_executor()),
        over(listener.get_executor()) {}

  tcp::acceptor listener;
  const BrowserServerSettings settings;
  bool waiting = false;                  // a next_phone call wants a phone
  std::optional<EstablishedLink> phone;  // found, not yet taken
  asio::error_code accept_error;
  bool ending = false;
  Wakeup changed;  // for next_phone: a phone or an accept error
  Wakeup over;     // for every connection task: the server is gone

  void end() {
    if (ending) return;
    ending = true;
    asio::error_code ignored;
    listener.close(ignored);
    over.notify();
  }
};

namespace {

using State = BrowserServer::State;

// ---- HTTP ------------------------------------------------------------------

std::string response_head(int code, std::string_view reason, std::string_view content_type, std::size_t length) {
  std::string head = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) + "\r\n";
  head += "Content-Type: " + std::string(content_type) + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  // The page changes with the program; a browser must not keep an old one.
  head += "Cache-Control: no-cache\r\n";
  head += "X-Content-Type-Options: nosniff\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

asio::awaitable<void> send_bytes(ByteStream& stream, std::string_view bytes) {
  auto error = co_await stream.write_all(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  (void)error;  // a peer that left needs no answer
}

// After the answer: half-close, then wait (within the connection's deadline)
// until the browser closes its end. The side that closes first keeps the
// connection's TIME_WAIT; left to the browser, it does not hold our port
// against the next server start.
asio::awaitable<void> end_answer(ByteStream& stream) {
  stream.shutdown_send();
  std::array<std::uint8_t, 512> ignored{};
  for (;;) {
    auto [error, count] = co_await stream.read_some(asio::buffer(ignored));
    if (error) co_return;
    (void)count;
  }
}

// A short plain-text answer, then the end of the connection.
asio::awaitable<void> send_refusal(ByteStream& stream, int code, std::string_view reason, std::string_view text) {
  const std::string body = std::string(text) + "\n";
  co_await send_bytes(stream, response_head(code, reason, "text/plain; charset=utf-8", body.size()) + body);
  co_await end_answer(stream);
}

struct ReceivedRequest {
  HttpRequest request;
  ByteVector rest;  // bytes after the head (a WebSocket's first frames)
};

// Reads one request head, bounded by kMaxRequestHeadSize. Nothing when the
// peer left or sent no valid head (answered here with 400 or 431).
asio::awaitable<std::optional<ReceivedRequest>> read_request(ByteStream& stream, const std::string& peer) {
  std::string received;
  std::array<char, 2048> chunk{};
  for (;;) {
    if (const auto end = find_request_head_end(received)) {
      auto request = parse_http_request(std::string_view(received).substr(0, *end));
      if (request) {
        co_return ReceivedRequest{std::move(*request), ByteVector(received.begin() + static_cast<std::ptrdiff_t>(*end),
                                                                  received.end())};
      }
      const bool too_large = request.error() == HttpRequestFault::TooLarge;
      log::get(kLogTarget)->info("refused a request from {}: {}", peer, http_request_fault_text(request.error()));
      co_await send_refusal(stream, too_large ? 431 : 400,
                            too_large ? "Request Header Fields Too Large" : "Bad Request",
                            http_request_fault_text(request.error()));
      co_return std::nullopt;
    }
    if (received.size() >= kMaxRequestHeadSize) {
      log::get(kLogTarget)->info("refused a request from {}: {}", peer,
                                 http_request_fault_text(HttpRequestFault::TooLarge));
      co_await send_refusal(stream, 431, "Request Header Fields Too Large",
                            http_request_fault_text(HttpRequestFault::TooLarge));
      co_return std::nullopt;
    }
    auto [error, count] = co_await stream.read_some(asio::buffer(chunk));
    received.append(chunk.data(), count);
    if (error && count == 0) co_return std::nullopt;
  }
}

asio::awaitable<void> serve_file(ByteStream& stream, const HttpRequest& request, const State& state) {
  if (request.method != "GET" && request.method != "HEAD") {
    co_await send_refusal(stream, 405, "Method Not Allowed", "only GET and HEAD");
    co_return;
  }
  const auto file = find_web_file(state.settings.files, request.path());
  const auto type = file ? web_content_type(file->name) : std::nullopt;
  if (!file || !type) {
    co_await send_refusal(stream, 404, "Not Found", "no such file");
    co_return;
  }
  std::string answer = response_head(200, "OK", *type, file->bytes.size());
  if (request.method == "GET") answer.append(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
  co_await send_bytes(stream, answer);
  co_await end_answer(stream);
}

// ---- the WebSocket -----------------------------------------------------------

bool token_matches(std::string_view offered, std::string_view expected) {
  // The length is no secret (always 32); the content is compared in constant time.
  return offered.size() == expected.size() && CRYPTO_memcmp(offered.data(), expected.data(), expected.size()) == 0;
}

// Why a WebSocket request is refused before the upgrade, or nothing.
struct Refusal {
  int code;
  std::string_view reason;
  std::string_view text;
};

std::optional<Refusal> refusal_of(const HttpRequest& request, const State& state, bool secure, bool from_this_pc) {
  if (request.method != "GET") return Refusal{405, "Method Not Allowed", "the stream is opened with GET"};
  const auto token = query_parameter(request.query(), "token");
  if (!token || !token_matches(*token, state.settings.token)) {
    return Refusal{403, "Forbidden", "wrong or missing pairing token"};
  }
  if (!secure && !from_this_pc) return Refusal{403, "Forbidden", "the stream needs the https address"};
  const auto key = request.field("sec-websocket-key");
  if (!request.field_has_token("upgrade", "websocket") || !request.field_has_token("connection", "upgrade") ||
      !key || !is_valid_ws_client_key(*key)) {
    return Refusal{400, "Bad Request", "not a WebSocket upgrade"};
  }
  if (request.field("sec-websocket-version") != std::optional<std::string_view>("13")) {
    return Refusal{426, "Upgrade Required", "WebSocket version 13 only"};
  }
  if (!state.waiting || state.phone) return Refusal{409, "Conflict", "another phone is connected"};
  return std::nullopt;
}

asio::awaitable<void> serve_websocket(std::unique_ptr<ByteStream> stream, ReceivedRequest received, bool secure,
                                      const std::string& peer, std::shared_ptr<State> state) {
  const auto logger = log::get(kLogTarget);
  const HttpRequest& request = received.request;
  if (const auto refusal = refusal_of(request, *state, secure, stream->peer_is_loopback())) {
    // One line per refused connection; the token itself is never logged.
    logger->warn("refused the stream from {}: {}", peer, refusal->text);
    co_await send_refusal(*stream, refusal->code, refusal->reason, refusal->text);
    co_return;
  }
  const std::string accept = ws_accept_key(*request.field("sec-websocket-key"));
  co_await send_bytes(*stream, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
  set_no_delay(stream->socket());
  auto socket = std::make_unique<WebSocket>(std::move(stream), WsRole::Server, kMaxStreamFrameMessage,
                                            std::move(received.rest));
  LinkOptions options{state->settings.client_name, std::string(), false};  // the page does not encrypt
  AttemptLimits limits{.handshake_timeout = state->settings.handshake_timeout, .stop = {}};
  auto link = co_await desktop_handshake(websocket_frame_transport(std::move(socket)), std::move(options),
                                         std::string(kPathPhoneBrowser), std::move(limits));
  if (!link) {
    logger->warn("dropped the stream from {} (no valid handshake: {})", peer, link.error().text());
    co_return;
  }
  if (!state->waiting || state->phone || state->ending) {
    logger->warn("dropped the stream from {} (another phone was served first)", peer);
    co_return;
  }
  logger->info("the phone's browser at {} is connected{}", peer, secure ? "" : " (plain HTTP on this PC)");
  state->phone = std::move(*link);
  state->changed.notify();
}

// ---- one connection ------------------------------------------------------------

asio::awaitable<bool> starts_with_tls(tcp::socket& socket) {
  std::array<std::uint8_t, 1> first{};
  asio::error_code error;
  co_await socket.async_receive(asio::buffer(first), tcp::socket::message_peek,
                                asio::redirect_error(asio::use_awaitable, error));
  co_return !error && first[0] == kTlsHandshakeRecord;
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<State> state) {
  const std::string peer = peer_text(socket);
  const bool secure = co_await starts_with_tls(socket);
  std::unique_ptr<ByteStream> stream;
  if (secure) {
    auto tls = std::make_unique<TlsByteStream>(std::move(socket), state->settings.tls);
    if (auto error = co_await tls->handshake_as_server()) {
      // A browser that has not accepted the certificate yet closes here.
      log::get(kLogTarget)->debug("TLS handshake with {} failed: {}", peer, error.message());
      co_return;
    }
    stream = std::move(tls);
  } else {
    stream = make_plain_stream(std::move(socket));
  }
  auto received = co_await read_request(*stream, peer);
  if (!received) co_return;
  if (received->request.path() == kStreamPath) {
    co_await serve_websocket(std::move(stream), std::move(*received), secure, peer, state);
  } else {
    co_await serve_file(*stream, received->request, *state);
  }
}

// serve_connection within the server's deadline; given up when the server goes.
asio::awaitable<void> bounded_connection(tcp::socket socket, std::shared_ptr<State> state) {
  const std::string peer = peer_text(socket);
  auto outcome = co_await (serve_connection(std::move(socket), state) ||
                           sleep_for(state->settings.connection_deadline) || state->over.wait());
  if (outcome.index() == 1) log::get(kLogTarget)->info("closed {} (no complete request in time)", peer);
}

asio::awaitable<void> accept_connections(std::shared_ptr<State> state) {
  for (;;) {
    asio::error_code error;
    tcp::socket socket = co_await state->listener.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (state->ending) co_return;
    if (error) {
      log::get(kLogTarget)->error("accepting failed: {}", error.message());
      state->accept_error = error;
      state->changed.notify();
      co_return;
    }
    asio::co_spawn(state->listener.get_executor(), bounded_connection(std::move(socket), state), asio::detached);
  }
}

}  // namespace

std::string make_pairing_token() {
  std::array<unsigned char, kPairingTokenLength / 2> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string token(kPairingTokenLength + 1, '\0');
  sodium_bin2hex(token.data(), token.size(), bytes.data(), bytes.size());
  token.resize(kPairingTokenLength);
  return token;
}

Result<std::shared_ptr<asio::ssl::context>, std::string> tls_server_context(const TlsIdentity& identity) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  asio::error_code error;
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1,
                       error);
  if (!error) {
    context->use_certificate_chain(asio::buffer(identity.certificate_pem), error);
  }
  if (!error) context->use_private_key(asio::buffer(identity.private_key_pem), asio::ssl::context::pem, error);
  if (error) return unexpected("TLS setup: " + error.message());
  return context;
}

Result<std::unique_ptr<BrowserServer>, TransportError> BrowserServer::open(const asio::any_io_executor& executor,
                                                                           BrowserServerSettings settings) {
  auto listener = open_listener(executor, settings.port);
  if (!listener) return unexpected(TransportError::io(listener.error()));
  auto state = std::make_shared<State>(std::move(*listener), std::move(settings));
  asio::co_spawn(executor, accept_connections(state), asio::detached);
  return std::unique_ptr<BrowserServer>(new BrowserServer(std::move(state)));
}

BrowserServer::~BrowserServer() { state_->end(); }

std::uint16_t BrowserServer::port() const {
  asio::error_code error;
  return state_->listener.local_endpoint(error).port();
}

asio::awaitable<LinkResult> BrowserServer::next_phone(StopFlag stop) {
  const std::shared_ptr<State> state = state_;
  state->waiting = true;
  struct NotWaiting {
    State& state;
    ~NotWaiting() { state.waiting = false; }
  } not_waiting{*state};
  for (;;) {
    state->changed.reset();
    if (state->phone) {
      EstablishedLink link = std::move(*state->phone);
      state->phone.reset();
      co_return link;
    }
    if (state->accept_error) co_return unexpected(TransportError::io(state->accept_error));
    if (stop->load()) co_return unexpected(TransportError::connection_closed());
    co_await (state->changed.wait() || wait_for_stop(stop));
  }
}

}  // namespace quillonex
