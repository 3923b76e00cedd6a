// The browser phone's server: the camera page and its secure WebSocket on
// one port, so a phone with nothing but a browser becomes the camera.
//
//   accept ──> one task per connection (each with its own deadline):
//     first byte 0x16 ? TLS handshake : plain HTTP
//     read one request head (bounded) ──> GET/HEAD of a page file: answered, closed
//                                    └──> GET /stream?token=T + upgrade:
//        token wrong/missing → 403 · plain HTTP from another machine → 403
//        nobody waiting / a phone already found → 409
//        else 101, WebSocket, desktop_handshake ("PHONE BROWSER", the
//        desktop speaks first) ──the first link──> next_phone()
//
// The page alone is harmless and served to anyone; the WebSocket, which
// carries the pictures both ways, needs the pairing token of the address
// the user opened (compared in constant time, refused with one log line
// that never shows it) and TLS unless the peer is this machine (USB through
// adb reverse: http://localhost is a secure context for the browser).
//
// Like Wi-Fi server mode, strangers are handled side by side, each within
// its deadline, and the first peer to complete the handshake is the phone.
// Unlike it, the server keeps listening while a phone is served: when the
// page goes away (screen locked, tab closed), the session asks for the next
// phone and the page's own reconnect finds the same address and token.
//
// Owned by the session task; every operation runs on the executor given to
// open (the run time's worker thread, one thread). Destroying it closes the
// listener and ends every connection task that has not become a link; a
// link handed out lives on independently.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ssl/context.hpp>

#include "base/result.h"
#include "transport/direct.h"
#include "transport/tls_certificate.h"
#include "transport/web_files.h"

namespace quillonex {

inline constexpr std::string_view kPathPhoneBrowser = "PHONE BROWSER";
inline constexpr std::size_t kPairingTokenLength = 32;  // lowercase hex, 128 random bits

// A fresh pairing token from the system's random source.
std::string make_pairing_token();

// A TLS server context carrying `identity` (TLS 1.2 and later).
Result<std::shared_ptr<asio::ssl::context>, std::string> tls_server_context(const TlsIdentity& identity);

struct BrowserServerSettings {
  std::uint16_t port = 8443;
  std::string client_name;  // the desktop's name in its Hello
  std::string token;
  std::shared_ptr<asio::ssl::context> tls;
  std::span<const WebFile> files;
  // From accept to the end of the page request or the WebSocket handshake.
  std::chrono::milliseconds connection_deadline{10000};
  std::chrono::milliseconds handshake_timeout = kHandshakeTimeout;
};

class BrowserServer {
 public:
  // Listens on 0.0.0.0:port (port 0: any free one); Io with the system's text
  // when the port cannot be opened.
  static Result<std::unique_ptr<BrowserServer>, TransportError> open(const asio::any_io_executor& executor,
                                                                     BrowserServerSettings settings);
  ~BrowserServer();
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;

  std::uint16_t port() const;

  // Waits for the next phone: the first WebSocket with the token whose
  // handshake completes while this waits. ConnectionClosed when `stop` is
  // set (seen within 250 ms), Io when accepting fails.
  asio::awaitable<LinkResult> next_phone(StopFlag stop);

  struct State;

 private:
  explicit BrowserServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quillonex
