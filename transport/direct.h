// Direct TCP links to the phone's streaming service, three ways:
//   - connect_direct: the desktop connects (Wi-Fi LAN or Direct, and USB
//     through a forwarded loopback port);
//   - serve_wifi: the desktop listens and exactly one phone connects to it
//     (Wi-Fi server mode);
// and both end in desktop_handshake: the desktop sends Hello first, reads one
// HelloAck, agrees on keys when both sides want encryption and starts the
// framed link. The result is an EstablishedLink the session owns from then on.
//
// Every operation is a coroutine on the caller's executor (the run time's
// worker thread); none blocks. A failed attempt leaves nothing behind: its
// socket and listener close when the coroutine returns. local_lan_ip is an
// ordinary function that does not wait on the network.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "protocol/hello.h"
#include "base/result.h"
#include "transport/crypto.h"
#include "transport/framing.h"
#include "transport/transport_error.h"

namespace quillonex {

// Path labels, shown by the session as "Connected to {peer} ({label})".
inline constexpr std::string_view kPathWifiLan = "WI-FI LAN";
inline constexpr std::string_view kPathWifiDirect = "WI-FI DIRECT";
inline constexpr std::string_view kPathWifiServer = "WIFI SERVER";
inline constexpr std::string_view kPathUsbAdb = "USB ADB";

// "WI-FI DIRECT" when the address text as entered lies in the Wi-Fi Direct
// group network Android phones create (192.168.49.x), else "WI-FI LAN".
std::string_view wifi_path_label(std::string_view address_text);

// The session's stop flag, set from another thread to abandon waiting.
using StopFlag = std::shared_ptr<const std::atomic<bool>>;

// How long a TCP connect may go unanswered. The system's own time-out runs
// for minutes when an address swallows the connect (a host that is gone, a
// firewall that drops instead of refusing); a phone on the LAN answers in
// milliseconds.
inline constexpr std::chrono::milliseconds kConnectTimeout{10000};

// How long a peer may take, from our Hello, to complete its HelloAck. A real
// phone answers within milliseconds; a peer that accepts TCP and stays silent
// must not keep an attempt "connecting" forever.
inline constexpr std::chrono::milliseconds kHandshakeTimeout{5000};

// What the desktop says about itself in its Hello, and how it secures the link.
struct LinkOptions {
  std::string client_name;
  std::string passphrase;         // HKDF salt; empty means the shared default salt
  bool wants_encryption = true;   // supports_e2ee of the Hello (false on USB)
};

// What bounds one attempt.
struct AttemptLimits {
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds handshake_timeout = kHandshakeTimeout;
  // When given, setting it abandons the attempt (connect or handshake) within
  // 250 ms with ConnectionClosed.
  StopFlag stop;
};

// A connected, handshaken link, handed to the session.
struct EstablishedLink {
  FramedLink link;
  std::shared_ptr<SessionCipher> cipher;  // set when both sides chose encryption
  SessionHello peer_hello;                // its client_name is the peer's display name
  std::string path_label;
};

using LinkResult = Result<EstablishedLink, TransportError>;

// Tries `endpoints` in order; the first that connects wins. Each connect
// that gets no answer within `connect_timeout` is abandoned with Io "no
// answer from {address}:{port} within {n} seconds" (os_error timed_out) and
// the next address is tried. Every attempt failing gives the last attempt's
// Io error; an empty list gives Io "could not resolve to any address".
asio::awaitable<Result<asio::ip::tcp::socket, TransportError>> connect_first(
    std::vector<asio::ip::tcp::endpoint> endpoints, std::chrono::milliseconds connect_timeout = kConnectTimeout);

// Connects to `peer` (bounded by limits.connect_timeout), switches on
// no-delay and runs desktop_handshake. The stop flag of `limits` cancels the
// connect as well.
asio::awaitable<LinkResult> connect_direct(asio::ip::tcp::endpoint peer, LinkOptions options,
                                           std::string path_label, AttemptLimits limits = {});

// Sends Hello, expects HelloAck ("expected HelloAck, got {type}" otherwise),
// derives keys when both sides want encryption (desktop side, salt from the
// passphrase), then starts the framed link on `socket`. The ephemeral secret
// is wiped when this returns, whatever the outcome. A HelloAck that has not
// arrived within limits.handshake_timeout fails with Handshake "no answer
// from the peer within {n} s"; the stop flag ends the wait with
// ConnectionClosed. Either way the socket is closed.
asio::awaitable<LinkResult> desktop_handshake(asio::ip::tcp::socket socket, LinkOptions options,
                                              std::string path_label, AttemptLimits limits = {});
// The same over any frame transport (the browser phone's WebSocket).
asio::awaitable<LinkResult> desktop_handshake(std::shared_ptr<FrameTransport> transport, LinkOptions options,
                                              std::string path_label, AttemptLimits limits = {});

// "1.2.3.4:5", or "[::1]:5" for IPv6.
std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint);

// Switches on TCP no-delay; a failure is ignored (the link works, only later).
void set_no_delay(asio::ip::tcp::socket& socket);

// ---- Wi-Fi server mode -----------------------------------------------------

// Completes once the stop flag is set, looking at it every 250 ms (waits
// that race it against another operation are cancelled when it wins).
asio::awaitable<void> wait_for_stop(StopFlag stop);

// How a Wi-Fi server attempt failed; the stage decides the session's line.
struct WifiServerFailure {
  enum class Stage {
    Bind,     // the port could not be opened; error is Io with the system's text
    Stopped,  // the stop flag was seen; error is ConnectionClosed
    Serve,    // accepting or the handshake failed
  };
  Stage stage = Stage::Serve;
  std::uint16_t port = 0;
  TransportError error;

  // "Failed to open server on port {port}: {os error}", "WiFi Server failed:
  // {error}", or nothing when the user stopped the wait.
  std::optional<std::string> status_line() const;
};

using WifiServerResult = Result<EstablishedLink, WifiServerFailure>;

// Listens on 0.0.0.0:`port` (open_listener: a port the last phone's connection left closing is taken again).
Result<asio::ip::tcp::acceptor, WifiServerFailure> open_wifi_server(const asio::any_io_executor& executor,
                                                                   std::uint16_t port);
// Waits for one phone, looking at `stop` every 250 ms. Each accepted peer
// gets no-delay and its own desktop_handshake (the desktop speaks first here
// too, bounded by the handshake time-out), labelled "WIFI SERVER"; the
// handshakes run side by side, so strangers that stay silent do not hold the
// phone back. A peer whose handshake fails or times out is logged and
// dropped at its own deadline and the wait goes on, so a stranger on the LAN
// cannot end server mode. The first peer to complete the handshake is the
// phone: the listener closes and every other pending handshake is ended and
// its socket closed, so exactly one phone is served. Only an accept error or
// the stop flag ends the wait otherwise. Whatever ends it, nothing of the
// wait is left running when this returns. The caller's executor runs on one
// thread (the run time's worker): the handshakes share state through it.
asio::awaitable<WifiServerResult> accept_phone(asio::ip::tcp::acceptor listener, LinkOptions options,
                                               StopFlag stop,
                                               std::chrono::milliseconds handshake_timeout = kHandshakeTimeout);
// open_wifi_server followed by accept_phone.
asio::awaitable<WifiServerResult> serve_wifi(std::uint16_t port, LinkOptions options, StopFlag stop);

// ---- the PC's own address --------------------------------------------------

// The PC's IPv4 LAN address in dotted form, one a phone on the LAN can reach
// whether or not the PC has a default route; nothing when the PC has no
// address but loopback. Sends nothing.
std::optional<std::string> local_lan_ip();
// What local_lan_ip picks from the address the system routes to the Internet
// from (none without a default route) and the interfaces' addresses: a
// private LAN address (10/8, 172.16/12, 192.168/16) when there is one, the
// routed one first; else the routed one, else the first interface's.
std::optional<std::string> choose_lan_address(const std::optional<std::string>& routed,
                                              const std::vector<std::string>& interfaces);

}  // namespace quillonex
