#include "transport/direct.h"

#include <chrono>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/log.h"
#include "platform/network_addresses.h"
#include "transport/awaiting.h"

// Note for GCC 12: a by-value coroutine argument built from a braced
// list inside a co_await expression (`co_await f({"a", "", true})`) is
// destroyed twice. Arguments of awaited coroutines are therefore named locals.

namespace quillonex {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kLogTarget = "quillonex_transport";
constexpr std::string_view kWifiDirectPrefix = "192.168.49.";
constexpr auto kStopPollInterval = std::chrono::milliseconds(250);
// Any routable public IPv4 address serves: connecting a UDP socket only asks
// the system which interface it would use; no packet leaves.
constexpr std::string_view kRouteProbeAddress = "8.8.8.8";
constexpr std::uint16_t kRouteProbePort = 80;

}  // namespace

void set_no_delay(tcp::socket& socket) {
  asio::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

// Completes once the stop flag is set, looking at it every 250 ms; without a
// flag it only ends by cancellation (as the losing side of a race).
asio::awaitable<void> wait_for_stop(StopFlag stop) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!stop || !stop->load()) {
    timer.expires_after(kStopPollInterval);
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

namespace {

std::string timeout_text(std::chrono::milliseconds timeout) {
  const auto count = timeout.count();
  if (count % 1000 == 0) return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
  return std::to_string(count) + " ms";
}

// Sends our Hello and reads the peer's first frame.
asio::awaitable<Result<StreamFrame, TransportError>> exchange_hellos(FrameTransport& transport,
                                                                     const StreamFrame& hello) {
  auto sent = co_await transport.write_frame(hello);
  if (!sent) co_return unexpected(std::move(sent).error());
  co_return co_await transport.read_frame(nullptr);
}

// exchange_hellos bounded by the handshake time-out and the stop flag. The
// losing operations on `transport` are cancelled before this returns.
asio::awaitable<Result<StreamFrame, TransportError>> bounded_hello_exchange(FrameTransport& transport,
                                                                           const StreamFrame& hello,
                                                                           const AttemptLimits& limits) {
  auto outcome = co_await (as_optional(exchange_hellos(transport, hello)) || sleep_for(limits.handshake_timeout) ||
                           wait_for_stop(limits.stop));
  switch (outcome.index()) {
    case 0: co_return std::move(*std::get<0>(outcome));
    case 1:
      // Marked as timed out: a peer that said nothing may still come back (a reconnecting session tries again).
      co_return unexpected(TransportError::make(TransportError::Kind::Handshake,
                                                "no answer from the peer within " + timeout_text(limits.handshake_timeout),
                                                std::make_error_code(std::errc::timed_out)));
    default: co_return unexpected(TransportError::connection_closed());
  }
}

// One connect, abandoned when nobody answers within `timeout`. The socket of
// an abandoned connect closes when this returns.
asio::awaitable<Result<tcp::socket, TransportError>> connect_within(tcp::endpoint endpoint,
                                                                   std::chrono::milliseconds timeout) {
  tcp::socket socket(co_await asio::this_coro::executor);
  asio::error_code error;
  auto outcome =
      co_await (socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error)) || sleep_for(timeout));
  if (outcome.index() == 1) {
    co_return unexpected(TransportError::make(TransportError::Kind::Io,
                                              "no answer from " + endpoint_text(endpoint) + " within " +
                                                  timeout_text(timeout),
                                              std::make_error_code(std::errc::timed_out)));
  }
  if (error) co_return unexpected(TransportError::io(error));
  co_return std::move(socket);
}

}  // namespace

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  const std::string port = std::to_string(endpoint.port());
  return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

std::string_view wifi_path_label(std::string_view address_text) {
  return address_text.size() >= 11 && address_text.starts_with(kWifiDirectPrefix) ? kPathWifiDirect : kPathWifiLan;
}

// ---- connecting ------------------------------------------------------------

asio::awaitable<Result<tcp::socket, TransportError>> connect_first(std::vector<tcp::endpoint> endpoints,
                                                                   std::chrono::milliseconds connect_timeout) {
  if (endpoints.empty()) {
    co_return unexpected(TransportError::make(TransportError::Kind::Io, "could not resolve to any address",
                                              std::make_error_code(std::errc::invalid_argument)));
  }
  TransportError last_error;
  for (const auto& endpoint : endpoints) {
    auto socket = co_await connect_within(endpoint, connect_timeout);
    if (socket) co_return std::move(*socket);
    last_error = std::move(socket).error();
  }
  co_return unexpected(std::move(last_error));
}

asio::awaitable<LinkResult> connect_direct(tcp::endpoint peer, LinkOptions options, std::string path_label,
                                           AttemptLimits limits) {
  std::vector<tcp::endpoint> endpoints{peer};  // a literal address is a list of one
  auto outcome = co_await (as_optional(connect_first(std::move(endpoints), limits.connect_timeout)) ||
                           wait_for_stop(limits.stop));
  if (outcome.index() == 1) co_return unexpected(TransportError::connection_closed());
  auto socket = std::move(*std::get<0>(outcome));
  if (!socket) co_return unexpected(std::move(socket).error());
  set_no_delay(*socket);
  co_return co_await desktop_handshake(std::move(*socket), std::move(options), std::move(path_label),
                                       std::move(limits));
}

asio::awaitable<LinkResult> desktop_handshake(tcp::socket socket, LinkOptions options, std::string path_label,
                                              AttemptLimits limits) {
  set_no_delay(socket);
  co_return co_await desktop_handshake(tcp_frame_transport(std::move(socket)), std::move(options),
                                       std::move(path_label), std::move(limits));
}

asio::awaitable<LinkResult> desktop_handshake(std::shared_ptr<FrameTransport> transport, LinkOptions options,
                                              std::string path_label, AttemptLimits limits) {
  EphemeralKeyPair keys = generate_key_pair();  // wiped when this frame ends
  const SessionHello hello{
      .client_name = options.client_name,
      .role = PeerRole::Desktop,
      .public_key_hex = keys.public_key_hex,
      .supports_e2ee = options.wants_encryption,
  };
  auto hello_out = hello_frame(PacketType::Hello, hello, wall_clock_us());
  if (!hello_out) co_return unexpected(TransportError::frame(std::move(hello_out).error()));
  auto reply = co_await bounded_hello_exchange(*transport, *hello_out, limits);
  if (!reply) co_return unexpected(std::move(reply).error());
  if (reply->packet_type != PacketType::HelloAck) {
    co_return unexpected(
        TransportError::handshake("expected HelloAck, got " + std::string(packet_type_name(reply->packet_type))));
  }
  auto phone_hello = parse_hello(reply->payload);
  if (!phone_hello) co_return unexpected(TransportError::frame(std::move(phone_hello).error()));

  std::shared_ptr<SessionCipher> cipher;
  if (options.wants_encryption && phone_hello->supports_e2ee) {
    auto derived = derive_session_keys(keys.secret, phone_hello->public_key_hex,
                                       direct_link_salt(options.passphrase), CipherSide::Desktop);
    if (!derived) co_return unexpected(std::move(derived).error());
    cipher = std::move(*derived);
  }
  keys.secret.wipe();

  log::get(kLogTarget)->info("handshake with \"{}\" done over {} ({})", phone_hello->client_name, path_label,
                             cipher ? "end-to-end encrypted" : "not encrypted");
  FramedLink link = spawn_framed_link(std::move(transport), cipher);
  co_return EstablishedLink{
      .link = std::move(link),
      .cipher = std::move(cipher),
      .peer_hello = std::move(*phone_hello),
      .path_label = std::move(path_label),
  };
}

// ---- the PC's own address --------------------------------------------------

namespace {

// The address the system would send from towards the Internet; none without
// a default route.
std::optional<std::string> routed_ipv4_address() {
  using asio::ip::udp;
  asio::io_context io;
  udp::socket socket(io);
  asio::error_code error;
  socket.open(udp::v4(), error);
  if (!error) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), error);
  if (!error) {
    socket.connect(udp::endpoint(asio::ip::make_address_v4(kRouteProbeAddress, error), kRouteProbePort), error);
  }
  if (error) return std::nullopt;
  const auto local = socket.local_endpoint(error);
  if (error || !local.address().is_v4()) return std::nullopt;
  const auto address = local.address().to_v4();
  if (address.is_unspecified() || address.is_loopback()) return std::nullopt;
  return address.to_string();
}

// 10/8, 172.16/12, 192.168/16: the ranges of home and office networks.
bool is_private_lan(const std::string& text) {
  asio::error_code error;
  const auto address = asio::ip::make_address_v4(text, error);
  if (error) return false;
  const auto bytes = address.to_bytes();
  return bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) || (bytes[0] == 192 && bytes[1] == 168);
}

}  // namespace

std::optional<std::string> choose_lan_address(const std::optional<std::string>& routed,
                                              const std::vector<std::string>& interfaces) {
  if (routed && is_private_lan(*routed)) return routed;
  for (const std::string& address : interfaces) {
    if (is_private_lan(address)) return address;
  }
  if (routed) return routed;
  if (!interfaces.empty()) return interfaces.front();
  return std::nullopt;
}

std::optional<std::string> local_lan_ip() {
  return choose_lan_address(routed_ipv4_address(), platform::interface_ipv4_addresses());
}

}  // namespace quillonex
