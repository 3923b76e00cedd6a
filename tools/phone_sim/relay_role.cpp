/*
 * Brings the phone and a desktop together in a relay room, then streams over the very TCP
 * connection that was used to register. The registration names a local UDP port, and probes from
 * that port show the relay its outside address. Once the peer is ready, a detached punch window
 * uses the same UDP socket while serve_desktop takes over the TCP socket. UDP is optional
 * throughout: if its socket cannot be opened or bound, pairing and streaming go on without it.
 */
#include "relay_role.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/unicast.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "phone_session.h"
#include "platform/log.h"
#include "protocol/relay_message.h"
#include "transport/framing.h"
#include "transport/public_net.h"

namespace quillonex::phone_sim {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kLogTarget = "quillonex_phone_sim";
constexpr auto kPunchAnswerWindow = std::chrono::milliseconds(1500);
constexpr auto kPunchRepeat = std::chrono::milliseconds(100);
// With one burst at once and another every 100 ms, the 1500 ms window holds about 15 bursts of 4,
// some 60 datagrams.
constexpr int kPunchBurst = 4;
constexpr int kOpeningHops = 2;  // through our own NAT and one router, not further

std::string phone_datagram(const std::string& room, std::uint64_t probe_id) {
  return punch_packet_text(UdpPunchPacket{
      .magic = std::string(kPunchMagic), .room_code = room, .role = PeerRole::Phone, .probe_id = probe_id});
}

// Send errors are dropped because a datagram may get lost anyway. The datagram and target are held
// by reference, so callers must await the burst while both are alive.
asio::awaitable<void> send_burst(udp::socket& socket, const udp::endpoint& target, const std::string& datagram, int count) {
  for (int i = 0; i < count; ++i) {
    asio::error_code ignored;
    co_await socket.async_send_to(asio::buffer(datagram), target, asio::redirect_error(asio::use_awaitable, ignored));
  }
}

// Proactive: punches towards the desktop every 100 ms for the window, with a
// small TTL: they open our own NAT for the desktop's punches but expire
// before reaching the desktop's NAT. Arriving there first, they would leave
// an unanswered entry behind that makes a port-preserving NAT pick another
// port for the desktop's own punches. Answers go out with the normal TTL.
asio::awaitable<void> keep_punching(udp::socket& socket, udp::endpoint desktop, std::string datagram) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  asio::error_code ignored;
  // The normal value is read once, before the first burst lowers it, so that each round can put it
  // back.
  asio::ip::unicast::hops normal_hops;
  socket.get_option(normal_hops, ignored);
  for (;;) {
    // Synchronous sends, so no answer goes out while the TTL is lowered.
    socket.set_option(asio::ip::unicast::hops(kOpeningHops), ignored);
    for (int i = 0; i < kPunchBurst; ++i) socket.send_to(asio::buffer(datagram), desktop, 0, ignored);
    socket.set_option(normal_hops, ignored);
    timer.expires_after(kPunchRepeat);
    // The loop has no exit of its own: cancellation arrives at this wait and throws. By then the
    // normal hop count is back, so answers sharing the socket are unaffected.
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Answers every punch of our room with one of ours, to wherever it came from.
asio::awaitable<void> answer_punches(udp::socket& socket, std::string room) {
  std::array<std::uint8_t, kPunchReceiveBuffer> buffer{};
  const std::string answer = phone_datagram(room, kPeerPunchProbeId);
  for (;;) {
    udp::endpoint sender;
    const std::size_t size = co_await socket.async_receive_from(asio::buffer(buffer), sender, asio::use_awaitable);
    const auto packet = parse_punch_packet(std::span<const std::uint8_t>(buffer.data(), size));
    // Anyone can send to this port, so datagrams that do not parse or name another room are
    // skipped without ending the loop. The room is compared as exact text, hence the normalized
    // code.
    if (!packet || packet->magic != kPunchMagic || packet->room_code != room) continue;
    log::get(kLogTarget)->info("punch from {}, answering", udp_address_text(sender));
    co_await send_burst(socket, sender, answer, 1);
  }
}

// The UDP side after PeerReady, for a short window beside the stream.
asio::awaitable<void> punch_window(std::shared_ptr<udp::socket> socket, PunchMode mode,
                                   std::optional<udp::endpoint> desktop, std::string room) {
  // The stop signal does not reach this task. Its 1.5 s still fit into the 3 s that
  // run_until_stopped allows after a stop.
  asio::steady_timer window(co_await asio::this_coro::executor, kPunchAnswerWindow);
  try {
    if (mode == PunchMode::Proactive && desktop) {
      std::string punch = phone_datagram(room, kPeerPunchProbeId);
      co_await (keep_punching(*socket, *desktop, std::move(punch)) ||
                answer_punches(*socket, room) || window.async_wait(asio::use_awaitable));
    } else {
      // Also the path for Proactive when the desktop's address is unknown: there is nowhere to
      // punch first, but an incoming punch brings its sender's address.
      co_await (answer_punches(*socket, room) || window.async_wait(asio::use_awaitable));
    }
  } catch (const std::exception& e) {
    log::get(kLogTarget)->debug("punch window ended: {}", e.what());
  }
}

asio::awaitable<Result<tcp::socket, std::string>> connect_relay(const std::string& relay) {
  // The last colon separates the port, so "[::1]:7000" gives host "::1" and service "7000". The
  // port text goes to the resolver as it stands, without a number check here.
  const auto colon = relay.rfind(':');
  if (colon == std::string::npos) co_return unexpected("invalid relay address '" + relay + "': expected HOST:PORT");
  std::string host = relay.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  tcp::resolver resolver(co_await asio::this_coro::executor);
  asio::error_code error;
  const std::string service = relay.substr(colon + 1);
  const auto resolved =
      co_await resolver.async_resolve(host, service, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return unexpected("cannot resolve " + relay + ": " + error.message());
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : resolved) endpoints.push_back(entry.endpoint());
  auto socket = co_await connect_first(std::move(endpoints));
  if (!socket) co_return unexpected("cannot connect to " + relay + ": " + socket.error().text());
  co_return std::move(*socket);
}

// Reads relay messages until PeerReady; an error text otherwise.
asio::awaitable<Result<RelayPeerReady, std::string>> wait_for_peer(tcp::socket& relay, const std::string& room) {
  for (;;) {
    auto frame = co_await read_frame(relay);
    if (!frame) co_return unexpected("relay connection ended: " + frame.error().text());
    // Other packet types are skipped while waiting, but a relay message that cannot be read ends
    // the wait with an error.
    if (frame->packet_type != PacketType::RelayControl) continue;
    auto message = parse_relay_message(frame->payload);
    if (!message) co_return unexpected("unreadable relay message: " + message.error());
    if (std::holds_alternative<RelayRegistered>(*message)) {
      std::printf("registered in room %s\n", room.c_str());
      // Flushed at once, since stdout into a pipe is buffered and a program watching for this line
      // would otherwise wait.
      std::fflush(stdout);
    } else if (const auto* ack = std::get_if<RelayUdpProbeAck>(&*message)) {
      log::get(kLogTarget)->info("relay sees our UDP address as {}", ack->observed_udp_addr);
    } else if (const auto* error = std::get_if<RelayError>(&*message)) {
      co_return unexpected("relay refused: " + error->message);
    } else if (const auto* left = std::get_if<RelayPeerDisconnected>(&*message)) {
      co_return unexpected("peer disconnected: " + left->reason);
    } else if (auto* ready = std::get_if<RelayPeerReady>(&*message)) {
      co_return std::move(*ready);
    }
  }
}

}  // namespace

// Returns 1 when no desktop was met, including a stop while waiting, and 0 once serve_desktop has
// returned, however that link ended. The caller keeps options and stop alive for the whole run.
asio::awaitable<int> join_relay_as_phone(RelayRoleOptions relay_options, const SimOptions& options, StopSignal& stop) {
  const auto logger = log::get(kLogTarget);
  auto relay = co_await connect_relay(relay_options.relay);
  if (!relay) {
    logger->error("{}", relay.error());
    co_return 1;
  }
  asio::error_code ignored;
  relay->set_option(tcp::no_delay(true), ignored);
  // One normalized code serves the registration, the probes, the punch comparison and the salt;
  // mixing in the code as typed could make these disagree.
  const std::string room = normalize_room_code(relay_options.room);

  // Shared because the punch window runs detached and needs the socket after this function has let
  // go of it.
  auto udp_socket = std::make_shared<udp::socket>(relay->get_executor());
  udp_socket->open(udp::v4(), ignored);
  // Port 0 lets the system choose a free port. A failed open skips the bind, and either failure
  // leaves udp_port empty, which turns off the probes and the punching below.
  if (!ignored) udp_socket->bind(udp::endpoint(asio::ip::address_v4::any(), 0), ignored);
  std::optional<std::uint16_t> udp_port;
  if (!ignored) udp_port = udp_socket->local_endpoint(ignored).port();

  const RelayRegister hello_relay{.room_code = room, .role = PeerRole::Phone, .device_name = options.name,
                                  .local_udp_port = udp_port};
  const StreamFrame register_frame = relay_control_frame(hello_relay, wall_clock_us());
  if (!co_await write_frame(*relay, register_frame)) {
    logger->error("cannot register with the relay");
    co_return 1;
  }
  if (udp_port) {
    const auto relay_udp = relay_udp_endpoint(relay->remote_endpoint(ignored));
    const std::string probe = phone_datagram(room, wall_clock_us());
    // Three copies of the same probe, in case some are lost. They must leave from the socket that
    // punches later, or the relay would observe a different port.
    co_await send_burst(*udp_socket, relay_udp, probe, 3);
  }

  // Whichever finishes first cancels the other. Index 0 holds the pairing result, which may itself
  // be an error, and index 1 means stop was requested.
  auto waited = co_await (wait_for_peer(*relay, room) || stop.wait());
  if (waited.index() == 1) co_return 1;
  auto& ready = std::get<0>(waited);
  if (!ready) {
    logger->error("{}", ready.error());
    co_return 1;
  }
  std::printf("paired with %s\n", ready->peer_name.c_str());
  std::fflush(stdout);

  if (udp_port && relay_options.punch != PunchMode::None) {
    std::optional<udp::endpoint> desktop;
    // Without an address from the relay, desktop stays empty and the punch window only answers.
    if (ready->peer_public_udp) desktop = parse_udp_address(*ready->peer_public_udp);
    asio::co_spawn(relay->get_executor(), punch_window(udp_socket, relay_options.punch, desktop, room), asio::detached);
  }
  udp_socket.reset();  // the punch window, if any, keeps it a little longer

  // A copy, because the room's salt text replaces the passphrase that answer_handshake feeds into
  // key derivation. It must outlive serve_desktop, whose connection keeps a reference to it.
  SimOptions through_relay = options;
  through_relay.passphrase = public_room_salt(room, options.passphrase);
  co_await serve_desktop(std::move(*relay), through_relay, stop);
  co_return 0;
}

}  // namespace quillonex::phone_sim
