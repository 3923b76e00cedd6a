// The client side of the browser phone's WebSocket, as a phone's page opens
// it: TCP, TLS for https addresses, the HTTP upgrade with the pairing token,
// then a client WebSocket (it masks what it sends). The phone simulator's
// --browser mode, the server's tests and the benchmark use it in place of a
// browser; the real browsers are tested against the server as well.
//
// A coroutine on the caller's executor; the WebSocket it returns is the
// caller's. Nothing of a failed attempt stays open.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "transport/transport_error.h"
#include "transport/websocket.h"

namespace quillonex {

// "https://HOST:PORT/#TOKEN" or "http://..." as the server prints it.
struct BrowserAddress {
  bool secure = true;
  std::string host;  // an address literal or a name ("localhost")
  std::uint16_t port = 0;
  std::string token;
};

std::optional<BrowserAddress> parse_browser_address(std::string_view text);

struct WebSocketClientOptions {
  // When set, the server's certificate must have this SHA-256 fingerprint
  // ("AB:CD:..."); otherwise any certificate is taken (a test peer).
  std::string pinned_fingerprint;
  // The token to offer instead of the address's (tests of the refusal).
  std::optional<std::string> token_override;
};

// Connects and upgrades. A refusal is Handshake "server answered {code} {reason}".
asio::awaitable<Result<std::unique_ptr<WebSocket>, TransportError>> connect_browser_websocket(
    BrowserAddress address, WebSocketClientOptions options);

}  // namespace quillonex
