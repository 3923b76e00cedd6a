#include "transport/public_net.h"

#include "transport/socket_address.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <variant>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <sodium.h>

#include "platform/log.h"
#include "protocol/relay_message.h"
#include "transport/framing.h"

namespace quillonex {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kLogTarget = "quillonex_transport::public_net";
constexpr std::string_view kRoomAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr int kRelayProbeCount = 3;
constexpr int kPeerPunchCount = 4;
constexpr auto kPunchWindow = std::chrono::milliseconds(350);

TransportError relay_unreachable(std::string_view relay_server, std::string_view os_error) {
  return TransportError::relay("gagal konek ke relay " + std::string(relay_server) + ": " + std::string(os_error));
}

// Resolves "host:port" and connects to the first address that answers in time.
asio::awaitable<Result<tcp::socket, TransportError>> connect_relay(const std::string& relay_server,
                                                                  std::chrono::milliseconds connect_timeout) {
  const auto colon = relay_server.rfind(':');
  if (colon == std::string::npos) co_return unexpected(relay_unreachable(relay_server, "invalid socket address"));
  std::string host = relay_server.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string service = relay_server.substr(colon + 1);

  tcp::resolver resolver(co_await asio::this_coro::executor);
  asio::error_code error;
  const auto resolved = co_await resolver.async_resolve(host, service, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return unexpected(relay_unreachable(relay_server, error.message()));
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : resolved) endpoints.push_back(entry.endpoint());
  auto socket = co_await connect_first(std::move(endpoints), connect_timeout);
  if (!socket) co_return unexpected(relay_unreachable(relay_server, socket.error().detail));
  co_return std::move(*socket);
}

// The UDP socket of the join, or nothing when it cannot be had.
std::optional<udp::socket> open_udp(const asio::any_io_executor& executor) {
  udp::socket socket(executor);
  asio::error_code error;
  socket.open(udp::v4(), error);
  if (!error) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), error);
  if (!error) (void)socket.local_endpoint(error);
  if (error) {
    log::get(kLogTarget)->debug("no UDP socket, the relay alone will carry the stream: {}", error.message());
    return std::nullopt;
  }
  return socket;
}

std::string punch_datagram(std::string_view room, std::uint64_t probe_id) {
  return punch_packet_text(UdpPunchPacket{
      .magic = std::string(kPunchMagic), .room_code = std::string(room), .role = PeerRole::Desktop, .probe_id = probe_id});
}

asio::awaitable<void> send_repeatedly(udp::socket& socket, const udp::endpoint& target, const std::string& datagram,
                                      int count) {
  for (int i = 0; i < count; ++i) {
    asio::error_code ignored;  // a failed send is not fatal; the next is still made
    co_await socket.async_send_to(asio::buffer(datagram), target, asio::redirect_error(asio::use_awaitable, ignored));
  }
}

// What one signalling message means for the join.
struct Waiting {};
using SignalStep = std::variant<Waiting, RelayPeerReady, TransportError>;

SignalStep signalling_step(const StreamFrame& frame, std::string_view room) {
  if (frame.packet_type != PacketType::RelayControl) {
    return TransportError::relay("unexpected packet during relay signaling: " +
                                 std::string(packet_type_name(frame.packet_type)));
  }
  auto message = parse_relay_message(frame.payload);
  if (!message) return TransportError::frame(FrameError::json(std::move(message).error()));
  const auto logger = log::get(kLogTarget);
  if (const auto* registered = std::get_if<RelayRegistered>(&*message)) {
    logger->info("Registered in public room {} (public IP: {}), waiting for peer...", room, registered->observed_ip);
  } else if (const auto* ack = std::get_if<RelayUdpProbeAck>(&*message)) {
    logger->debug("Relay observed our public UDP addr: {}", ack->observed_udp_addr);
  } else if (const auto* left = std::get_if<RelayPeerDisconnected>(&*message)) {
    return TransportError::relay("peer disconnected: " + left->reason);
  } else if (const auto* refused = std::get_if<RelayError>(&*message)) {
    return TransportError::relay(refused->message);
  } else if (auto* ready = std::get_if<RelayPeerReady>(&*message)) {
    return std::move(*ready);
  }
  return Waiting{};  // Register is a client's message: ignored
}

// Everything of the join after the relay socket is open; no stop handling here.
asio::awaitable<Result<PublicJoin, TransportError>> join_room(tcp::socket relay, const PublicJoinRequest& request) {
  asio::error_code ignored;
  relay.set_option(tcp::no_delay(true), ignored);
  const auto relay_address = relay.remote_endpoint(ignored);
  const std::string room = normalize_room_code(request.room_code);
  std::optional<udp::socket> udp_socket = open_udp(relay.get_executor());

  std::optional<std::uint16_t> udp_port;
  if (udp_socket) udp_port = udp_socket->local_endpoint(ignored).port();
  const RelayRegister hello_relay{
      .room_code = room, .role = PeerRole::Desktop, .device_name = request.client_name, .local_udp_port = udp_port};
  const StreamFrame register_frame = relay_control_frame(hello_relay, wall_clock_us());
  auto sent = co_await write_frame(relay, register_frame);
  if (!sent) co_return unexpected(std::move(sent).error());
  const udp::endpoint relay_udp = relay_udp_endpoint(relay_address);
  if (udp_socket) co_await relay_probe(*udp_socket, relay_udp, room);

  std::optional<RelayPeerReady> ready;
  while (!ready) {
    auto frame = co_await read_frame(relay);
    if (!frame) co_return unexpected(std::move(frame).error());
    SignalStep step = signalling_step(*frame, room);
    if (auto* error = std::get_if<TransportError>(&step)) co_return unexpected(std::move(*error));
    if (auto* peer = std::get_if<RelayPeerReady>(&step)) ready = std::move(*peer);
  }

  PublicPath path{.kind = PublicPath::Kind::Relayed, .relay_server = request.relay_server, .phone_udp = {}};
  if (udp_socket && ready->peer_public_udp) {
    if (const auto peer = parse_udp_address(*ready->peer_public_udp)) {
      if (auto answered = co_await peer_punch(*udp_socket, *peer, room)) {
        path.kind = PublicPath::Kind::Direct;
        path.phone_udp = *answered;
      }
    }
  }
  udp_socket.reset();  // nothing travels over UDP from here on

  if (request.passphrase.empty()) {
    log::get(kLogTarget)
        ->warn("public room {} has no passphrase: the relay server knows every input of the key derivation and "
               "could read the stream; set the same passphrase on both sides",
               room);
  }
  const LinkOptions options{request.client_name, public_room_salt(room, request.passphrase), true};
  std::string label(path.label());
  auto link = co_await desktop_handshake(std::move(relay), options, std::move(label));
  if (!link) co_return unexpected(std::move(link).error());
  if (!link->cipher) {
    // Dropping the link closes the relay connection; no plain stream runs.
    co_return unexpected(TransportError::handshake(
        "the phone declined end-to-end encryption, which the public network requires"));
  }
  log::get(kLogTarget)->info("joined public room {} with \"{}\" ({})", room, ready->peer_name, path.label());
  co_return PublicJoin{.established = std::move(*link), .path = std::move(path)};
}

asio::awaitable<Result<PublicJoin, TransportError>> connect_and_join(const PublicJoinRequest& request) {
  auto relay = co_await connect_relay(request.relay_server, request.connect_timeout);
  if (!relay) co_return unexpected(std::move(relay).error());
  co_return co_await join_room(std::move(*relay), request);
}

}  // namespace

// ---- room codes and addresses ---------------------------------------------------

std::string generate_room_code() {
  std::string code;
  for (int i = 0; i < 9; ++i) {
    if (i == 4) {
      code += '-';
      continue;
    }
    code += kRoomAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kRoomAlphabet.size()))];
  }
  return code;
}

std::string normalize_room_code(std::string_view typed) {
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!typed.empty() && is_space(typed.front())) typed.remove_prefix(1);
  while (!typed.empty() && is_space(typed.back())) typed.remove_suffix(1);
  std::string room(typed);
  for (char& c : room) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return room;
}

std::string public_room_salt(std::string_view room, std::string_view passphrase) {
  return std::string(room) + ":" + std::string(passphrase);
}

std::optional<udp::endpoint> parse_udp_address(std::string_view text) {
  const auto parsed = parse_ip_and_port(text);
  if (!parsed) return std::nullopt;
  return udp::endpoint(parsed->first, parsed->second);
}

std::string udp_address_text(const udp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  const std::string port = std::to_string(endpoint.port());
  return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

udp::endpoint relay_udp_endpoint(const tcp::endpoint& relay_tcp) {
  const std::uint16_t port = relay_tcp.port() == 65535 ? 65535 : static_cast<std::uint16_t>(relay_tcp.port() + 1);
  return udp::endpoint(relay_tcp.address(), port);
}

// ---- the join -------------------------------------------------------------------

asio::awaitable<Result<PublicJoin, TransportError>> join_public_room(PublicJoinRequest request) {
  // The stop watch races the whole join: connecting, waiting in the room and
  // the handshake. When it wins, the join is cancelled and its sockets close.
  auto outcome = co_await (connect_and_join(request) || wait_for_stop(request.stop));
  if (outcome.index() == 1 || request.stop->load()) {
    log::get(kLogTarget)->info("left public room: stopped");
    co_return unexpected(TransportError::connection_closed());
  }
  co_return std::move(std::get<0>(outcome));
}

asio::awaitable<void> relay_probe(udp::socket& socket, udp::endpoint relay, std::string room) {
  const std::string datagram = punch_datagram(room, wall_clock_us());
  co_await send_repeatedly(socket, relay, datagram, kRelayProbeCount);
}

asio::awaitable<std::optional<udp::endpoint>> peer_punch(udp::socket& socket, udp::endpoint peer, std::string room) {
  const std::string datagram = punch_datagram(room, kPeerPunchProbeId);
  co_await send_repeatedly(socket, peer, datagram, kPeerPunchCount);

  std::array<std::uint8_t, kPunchReceiveBuffer> buffer{};
  udp::endpoint sender;
  asio::error_code receive_error;
  asio::steady_timer deadline(co_await asio::this_coro::executor, kPunchWindow);
  auto first = co_await (
      socket.async_receive_from(asio::buffer(buffer), sender, asio::redirect_error(asio::use_awaitable, receive_error)) ||
      deadline.async_wait(asio::use_awaitable));
  if (first.index() != 0 || receive_error) co_return std::nullopt;
  const auto answer = parse_punch_packet(std::span<const std::uint8_t>(buffer.data(), std::get<0>(first)));
  if (!answer || answer->magic != kPunchMagic || answer->room_code != room) co_return std::nullopt;
  log::get(kLogTarget)->info("Direct P2P UDP NAT hole-punch succeeded with {}!", udp_address_text(sender));
  co_return sender;
}

std::optional<TransportError> relay_link_ending(const StreamFrame& frame) {
  if (frame.packet_type != PacketType::RelayControl) return std::nullopt;
  auto message = parse_relay_message(frame.payload);
  if (!message) return std::nullopt;
  if (const auto* left = std::get_if<RelayPeerDisconnected>(&*message)) {
    return TransportError::relay("peer disconnected: " + left->reason);
  }
  if (const auto* refused = std::get_if<RelayError>(&*message)) return TransportError::relay(refused->message);
  return std::nullopt;
}

}  // namespace quillonex
