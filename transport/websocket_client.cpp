/*
 * Opens a browser-style WebSocket to an address given as text. The address is split into host,
 * port and token; then a TCP stream is opened, wrapped in TLS for https, and the certificate
 * compared with the pin if there is one. Only then does the upgrade request go out with the token.
 * The answer must be a 101 with the accept key that matches ours, after which the stream and any
 * bytes read past the answer move into a client WebSocket. Until that point the stream belongs to
 * a local, so an early return destroys it.
 */
#include "transport/websocket_client.h"

#include <charconv>

#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/ssl.h>
#include <sodium.h>

#include "transport/byte_stream.h"
#include "transport/direct.h"
#include "transport/http_request.h"
#include "transport/openssl_text.h"

namespace quillonex {
namespace {

using asio::ip::tcp;

// Tested before each read, so the text can pass the limit by one chunk: at 8192 bytes another 1024
// may still be added, and 9216 is then refused.
constexpr std::size_t kMaxResponseHeadSize = 8 * 1024;

// Sixteen random bytes, 24 characters in base64, new for each connection, so that the accept key
// answers this request and not an earlier one.
std::string base64_key() {
  std::array<std::uint8_t, 16> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  return base64_text(nonce);
}

struct ResponseHead {
  int status = 0;
  std::string reason;
  std::optional<std::string> accept;
};

// Needs the head with the CRLF that ends its status line, since the fields are cut from just after
// it.
std::optional<ResponseHead> parse_response_head(std::string_view head) {
  // "HTTP/1.1 101 Switching Protocols", then fields; only what the client checks.
  const auto line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  if (!status_line.starts_with("HTTP/1.1 ") || status_line.size() < 12) return std::nullopt;
  ResponseHead response;
  const auto code_text = status_line.substr(9, 3);
  if (std::from_chars(code_text.data(), code_text.data() + 3, response.status).ec != std::errc{}) return std::nullopt;
  // "HTTP/1.1 " takes 9 characters, the code sits at 9 to 11 and the reason starts at 13. For
  // "HTTP/1.1 101", 12 long, the minimum keeps the start in range and the reason is empty.
  response.reason = std::string(status_line.substr(std::min<std::size_t>(13, status_line.size())));
  // The field list has the request's syntax: reuse its parser on a stand-in request line.
  auto fields = parse_http_request("GET / HTTP/1.1\r\n" + std::string(head.substr(line_end + 2)));
  if (!fields) return std::nullopt;
  if (auto accept = fields->field("sec-websocket-accept")) response.accept = std::string(*accept);
  return response;
}

asio::awaitable<Result<std::unique_ptr<ByteStream>, TransportError>> open_stream(const BrowserAddress& address,
                                                                                const WebSocketClientOptions& options) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  asio::error_code error;
  const auto results = co_await resolver.async_resolve(address.host, std::to_string(address.port),
                                                       asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return unexpected(TransportError::io(error));
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  // Name resolution may give several endpoints, IPv6 and IPv4 for instance; all are handed over as
  // candidates.
  auto socket = co_await connect_first(std::move(endpoints));
  if (!socket) co_return unexpected(std::move(socket).error());
  set_no_delay(*socket);
  if (!address.secure) co_return make_plain_stream(std::move(*socket));

  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  context->set_verify_mode(asio::ssl::verify_none);  // self-signed: pinned below when asked
  auto tls = std::make_unique<TlsByteStream>(std::move(*socket), context);
  if (auto handshake_error = co_await tls->handshake_as_client(address.host)) {
    co_return unexpected(TransportError::io(handshake_error));
  }
  // The handshake accepts any certificate, so the pin is compared here, before the caller sends
  // the token. The match is on exact text, capitals and colons included. The certificate pointer
  // is borrowed from the TLS session and must not be freed.
  if (!options.pinned_fingerprint.empty()) {
    const std::string seen = certificate_fingerprint(SSL_get0_peer_certificate(tls->native_handle()));
    if (seen != options.pinned_fingerprint) {
      co_return unexpected(TransportError::handshake("certificate fingerprint " + seen + " is not the pinned one"));
    }
  }
  co_return std::unique_ptr<ByteStream>(std::move(tls));
}

}  // namespace

std::optional<BrowserAddress> parse_browser_address(std::string_view text) {
  BrowserAddress address;
  if (text.starts_with("https://")) {
    text.remove_prefix(8);
  } else if (text.starts_with("http://")) {
    address.secure = false;
    text.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const auto hash = text.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  address.token = std::string(text.substr(hash + 1));
  std::string_view authority = text.substr(0, hash);
  if (authority.ends_with('/')) authority.remove_suffix(1);
  // The last colon separates the port, because an IPv6 host has colons of its own.
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = authority.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string_view port = authority.substr(colon + 1);
  const auto parsed = std::from_chars(port.data(), port.data() + port.size(), address.port);
  // The number must fill the whole rest: "80x" and "80/x" stop early, 70000 does not fit 16 bits
  // and an empty port has no digits, so all are rejected.
  if (host.empty() || parsed.ec != std::errc{} || parsed.ptr != port.data() + port.size()) return std::nullopt;
  address.host = std::string(host);
  return address;
}

asio::awaitable<Result<std::unique_ptr<WebSocket>, TransportError>> connect_browser_websocket(
    BrowserAddress address, WebSocketClientOptions options) {
  auto stream = co_await open_stream(address, options);
  if (!stream) co_return unexpected(std::move(stream).error());
  const std::string key = base64_key();
  // An override that is set but empty still replaces the address's token.
  const std::string token = options.token_override.value_or(address.token);
  const std::string request = "GET /stream?token=" + token + " HTTP/1.1\r\nHost: " + address.host + ":" +
                              std::to_string(address.port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: " + key + "\r\n\r\n";
  if (auto error = co_await (*stream)->write_all(
          std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()))) {
    co_return unexpected(TransportError::io(error));
  }
  std::string received;
  std::array<char, 1024> chunk{};
  std::optional<std::size_t> end;
  // A read can end anywhere, so the search for the end of the head is repeated over everything
  // received so far.
  while (!(end = find_request_head_end(received))) {
    if (received.size() > kMaxResponseHeadSize) co_return unexpected(TransportError::handshake("response too large"));
    auto [error, count] = co_await (*stream)->read_some(asio::buffer(chunk));
    received.append(chunk.data(), count);
    if (error && count == 0) co_return unexpected(TransportError::handshake("no answer to the upgrade"));
  }
  const auto response = parse_response_head(std::string_view(received).substr(0, *end));
  if (!response) co_return unexpected(TransportError::handshake("malformed answer to the upgrade"));
  if (response->status != 101) {
    co_return unexpected(
        TransportError::handshake("server answered " + std::to_string(response->status) + " " + response->reason));
  }
  // A missing accept field is an empty optional, which equals no string, so it is refused here
  // too.
  if (response->accept != ws_accept_key(key)) co_return unexpected(TransportError::handshake("wrong accept key"));
  // The server may send frames right behind its answer, in the same read. Without these bytes the
  // WebSocket would start in the middle of a frame.
  ByteVector rest(received.begin() + static_cast<std::ptrdiff_t>(*end), received.end());
  co_return std::make_unique<WebSocket>(std::move(*stream), WsRole::Client, kMaxStreamFrameMessage, std::move(rest));
}

}  // namespace quillonex
