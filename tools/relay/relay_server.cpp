#include "relay_server.h"

#include <array>

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/log.h"
#include "transport/public_net.h"

namespace quillonex::relay {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "quillonex_relay";
constexpr auto kSweepInterval = std::chrono::seconds(1);
constexpr int kFreePortAttempts = 32;
constexpr std::size_t kDatagramBuffer = 2048;
constexpr std::size_t kMaxEarlyProbes = 4096;
constexpr auto kEarlyProbeLifetime = std::chrono::seconds(5);

std::string_view role_text(PeerRole role) { return enum_to_text(role, kPeerRoleTexts); }
PeerRole other_role(PeerRole role) { return role == PeerRole::Desktop ? PeerRole::Phone : PeerRole::Desktop; }

StreamFrame control(const RelayMessage& message) { return relay_control_frame(message, wall_clock_us()); }

Result<tcp::acceptor, asio::error_code> listen_tcp(const asio::any_io_executor& executor, const tcp::endpoint& endpoint) {
  tcp::acceptor acceptor(executor);
  asio::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return unexpected(error);
  return acceptor;
}

Result<udp::socket, asio::error_code> bind_udp(const asio::any_io_executor& executor, const udp::endpoint& endpoint) {
  udp::socket socket(executor);
  asio::error_code error;
  socket.open(endpoint.protocol(), error);
  if (!error) socket.bind(endpoint, error);
  if (error) return unexpected(error);
  return socket;
}

}  // namespace

std::string masked_room(std::string_view room) {
  return std::string(room.substr(0, 4)) + (room.size() > 4 ? "****" : "");
}

// ---- opening and closing -------------------------------------------------------

Result<std::unique_ptr<RelayServer>, std::string> RelayServer::open(const asio::any_io_executor& executor,
                                                                   const RelayConfig& config) {
  const bool pick_both = config.tcp_port == 0 && !config.udp_port;
  for (int attempt = 0; attempt < (pick_both ? kFreePortAttempts : 1); ++attempt) {
    auto acceptor = listen_tcp(executor, tcp::endpoint(config.bind_address, config.tcp_port));
    if (!acceptor) {
      return unexpected("cannot listen on tcp port " + std::to_string(config.tcp_port) + ": " + acceptor.error().message());
    }
    const std::uint16_t tcp_port = acceptor->local_endpoint().port();
    const std::uint16_t udp_port =
        config.udp_port.value_or(tcp_port == 65535 ? 65535 : static_cast<std::uint16_t>(tcp_port + 1));
    auto udp_socket = bind_udp(executor, udp::endpoint(config.bind_address, udp_port));
    if (udp_socket) {
      return std::unique_ptr<RelayServer>(
          new RelayServer(executor, std::move(*acceptor), std::move(*udp_socket), config.limits));
    }
    if (!pick_both || attempt + 1 == kFreePortAttempts) {
      return unexpected("cannot bind udp port " + std::to_string(udp_port) + ": " + udp_socket.error().message());
    }
  }
  return unexpected(std::string("no free pair of ports"));
}

RelayServer::RelayServer(const asio::any_io_executor& executor, tcp::acceptor acceptor, udp::socket udp,
                         RelayLimits limits)
    : executor_(executor),
      acceptor_(std::move(acceptor)),
      udp_(std::move(udp)),
      limits_(limits),
      tcp_port_(acceptor_.local_endpoint().port()),
      udp_port_(udp_.local_endpoint().port()),
      sweep_timer_(executor) {}

RelayServer::~RelayServer() = default;

void RelayServer::start() {
  asio::co_spawn(executor_, accept_connections(), asio::detached);
  asio::co_spawn(executor_, read_datagrams(), asio::detached);
  asio::co_spawn(executor_, expire_rooms(), asio::detached);
}

void RelayServer::stop() {
  stopping_ = true;
  asio::error_code ignored;
  acceptor_.close(ignored);
  udp_.close(ignored);
  sweep_timer_.cancel();
  for (const auto& member : connections_) member->kick();
}

void RelayServer::Member::kick() {
  kicked = true;
  kick_timer.cancel();
}

// Raced against every frame's receive and send, so it loses the race almost
// always: when the other side wins, the wait is cancelled and must end here.
// Waiting again would make the run time throw the cancellation, which per
// frame costs more than the forwarding itself.
asio::awaitable<void> RelayServer::Member::kicked_wait() {
  while (!kicked) {
    asio::error_code ignored;
    co_await kick_timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
  }
}

std::size_t RelayServer::connections_from(const asio::ip::address& address) const {
  std::size_t count = 0;
  for (const auto& member : connections_) count += member->address == address ? 1 : 0;
  return count;
}

// ---- one connection --------------------------------------------------------------

asio::awaitable<void> RelayServer::accept_connections() {
  while (!stopping_) {
    asio::error_code error;
    tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (stopping_) co_return;
    if (error) continue;
    auto member = std::make_shared<Member>(executor_);
    member->id = next_member_id_++;
    member->address = socket.remote_endpoint(error).address();
    if (error) continue;
    asio::co_spawn(executor_, serve_connection(std::move(member), std::move(socket)), asio::detached);
  }
}

asio::awaitable<std::optional<StreamFrame>> RelayServer::receive_or_kick(Member& member, FrameReceiver& incoming) {
  auto outcome = co_await (incoming.receive() || member.kicked_wait());
  if (outcome.index() != 0) co_return std::nullopt;
  auto item = std::move(std::get<0>(outcome));
  if (!item || !*item) co_return std::nullopt;  // left, or the stream broke
  co_return std::move(**item);
}

asio::awaitable<void> RelayServer::serve_connection(std::shared_ptr<Member> member, tcp::socket socket) {
  const auto logger = log::get(kLogTarget);
  const bool over_cap = connections_from(member->address) >= limits_.max_connections_per_address;
  FramedLink link = spawn_framed_link(std::move(socket), nullptr);
  member->outgoing = std::move(link.outgoing);
  if (over_cap) {
    logger->warn("refused a connection from {}: too many connections from that address", member->address.to_string());
    member->outgoing.try_send(control(RelayError{"too many connections from your address"}));
    co_return;  // the refusal is written, then the connection half-closes
  }
  connections_.insert(member);

  // The first frame must be a Register, within the time limit.
  asio::steady_timer register_deadline(executor_, limits_.register_timeout);
  register_deadline.async_wait([member](const asio::error_code& error) {
    if (!error) member->kick();
  });
  std::optional<StreamFrame> first = co_await receive_or_kick(*member, link.incoming);
  register_deadline.cancel();
  std::optional<std::string> refusal;
  if (!first) {
    refusal = member->kicked && !stopping_ ? std::optional<std::string>("no register message in time") : std::nullopt;
  } else {
    auto message = first->packet_type == PacketType::RelayControl ? parse_relay_message(first->payload)
                                                                   : unexpected(std::string("not a relay message"));
    const auto* request = message ? std::get_if<RelayRegister>(&*message) : nullptr;
    refusal = request ? enter_room(member, *request)
                      : std::optional<std::string>("the first message must be a register message");
  }
  if (refusal) {
    StreamFrame refused = control(RelayError{*refusal});
    co_await member->outgoing.send(std::move(refused));
  }

  if (member->room) {
    while (auto frame = co_await receive_or_kick(*member, link.incoming)) {
      co_await forward(*member, std::move(*frame));
    }
    co_await leave_room(member);
  }
  connections_.erase(member);
  // Dropping `link.incoming` ends the reader; the writer drains and
  // half-closes once the last holder of `member` lets go of its sender.
}

std::optional<std::string> RelayServer::enter_room(const std::shared_ptr<Member>& member,
                                                   const RelayRegister& request) {
  if (request.room_code.empty() || request.room_code.size() > limits_.max_room_code_bytes) {
    return "invalid room code";
  }
  if (request.device_name.size() > limits_.max_device_name_bytes) return "device name too long";
  auto found = rooms_.find(request.room_code);
  std::shared_ptr<Room> room;
  if (found != rooms_.end()) {
    room = found->second;
    if (room->slot(request.role)) {
      return "room " + request.room_code + " already has a " + std::string(role_text(request.role));
    }
  } else {
    if (rooms_.size() >= limits_.max_rooms) return "the relay is full, try again later";
    room = std::make_shared<Room>(executor_);
    room->code = request.room_code;
    room->created = Clock::now();
    rooms_.emplace(room->code, room);
  }
  member->room = room;
  member->role = request.role;
  member->name = request.device_name;
  member->announced_udp = request.local_udp_port.has_value();
  room->slot(request.role) = member;
  const bool peer_present = room->slot(other_role(request.role)) != nullptr;
  log::get(kLogTarget)->info("{} #{} from {} joined room {}", role_text(member->role), member->id,
                             member->address.to_string(), masked_room(room->code));
  member->outgoing.try_send(control(RelayRegistered{room->code, peer_present, member->address.to_string()}));
  if (auto early = early_probes_.find({room->code, member->role}); early != early_probes_.end()) {
    if (Clock::now() - early->second.received < kEarlyProbeLifetime) note_public_udp(*member, early->second.sender);
    early_probes_.erase(early);
  }
  if (peer_present) asio::co_spawn(executor_, pair_room(room), asio::detached);
  return std::nullopt;
}

// Both roles are present: wait briefly for their UDP addresses, then pair.
asio::awaitable<void> RelayServer::pair_room(std::shared_ptr<Room> room) {
  const auto deadline = Clock::now() + limits_.pairing_wait;
  const auto address_known = [](const std::shared_ptr<Member>& m) { return !m || !m->announced_udp || m->public_udp; };
  while (Clock::now() < deadline && !(address_known(room->members[0]) && address_known(room->members[1]))) {
    room->pairing_timer.expires_at(deadline);
    asio::error_code ignored;
    co_await room->pairing_timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  auto desktop = room->members[0];
  auto phone = room->members[1];
  if (!desktop || !phone || room->paired || stopping_) co_return;
  room->paired = true;
  const auto public_udp = [](const Member& m) {
    return m.public_udp ? std::optional<std::string>(udp_address_text(*m.public_udp)) : std::nullopt;
  };
  const RelayPeerReady to_desktop{room->code, phone->name, public_udp(*phone), true};
  const RelayPeerReady to_phone{room->code, desktop->name, public_udp(*desktop), true};
  log::get(kLogTarget)->info("room {} paired ({} UDP addresses known)", masked_room(room->code),
                             (desktop->public_udp ? 1 : 0) + (phone->public_udp ? 1 : 0));
  StreamFrame desktop_frame = control(to_desktop);
  StreamFrame phone_frame = control(to_phone);
  // The phone first, and when both can punch, the desktop a moment later: a
  // phone that punches proactively has then opened its NAT before the
  // desktop's punches arrive there (arriving earlier, they would be dropped
  // and leave an entry behind that moves the phone's mapping to another port).
  co_await phone->outgoing.send(std::move(phone_frame));
  if (desktop->public_udp && phone->public_udp) {
    room->pairing_timer.expires_after(limits_.phone_head_start);
    asio::error_code ignored;
    co_await room->pairing_timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  co_await desktop->outgoing.send(std::move(desktop_frame));
}

asio::awaitable<void> RelayServer::forward(Member& from, StreamFrame frame) {
  Room& room = *from.room;
  if (!room.paired) co_return;  // nothing is forwarded before PeerReady
  std::shared_ptr<Member> to = room.slot(other_role(from.role));
  if (!to) co_return;
  // A stalled receiver holds the sender back (no frame is dropped), but
  // never past the sender's own end.
  co_await (to->outgoing.send(std::move(frame)) || from.kicked_wait());
}

asio::awaitable<void> RelayServer::leave_room(const std::shared_ptr<Member>& member) {
  std::shared_ptr<Room> room = std::move(member->room);
  room->slot(member->role).reset();
  room->pairing_timer.cancel();
  log::get(kLogTarget)->info("{} #{} left room {}", role_text(member->role), member->id, masked_room(room->code));
  if (auto other = room->slot(other_role(member->role))) {
    StreamFrame left = control(RelayPeerDisconnected{std::string(role_text(member->role)) + " left the room"});
    if (!stopping_) co_await (other->outgoing.send(std::move(left)) || other->kicked_wait());
    other->kick();
  }
  if (room->empty()) {
    auto found = rooms_.find(room->code);
    if (found != rooms_.end() && found->second == room) rooms_.erase(found);
  }
}

// ---- UDP probes ------------------------------------------------------------------

asio::awaitable<void> RelayServer::read_datagrams() {
  std::array<std::uint8_t, kDatagramBuffer> buffer{};
  while (!stopping_) {
    udp::endpoint sender;
    asio::error_code error;
    const std::size_t size =
        co_await udp_.async_receive_from(asio::buffer(buffer), sender, asio::redirect_error(asio::use_awaitable, error));
    if (stopping_ || error == asio::error::operation_aborted || error == asio::error::bad_descriptor) co_return;
    if (error) continue;
    const auto packet = parse_punch_packet(std::span<const std::uint8_t>(buffer.data(), size));
    if (packet && packet->magic == kPunchMagic) record_probe(*packet, sender);
  }
}

void RelayServer::record_probe(const UdpPunchPacket& packet, const udp::endpoint& sender) {
  auto found = rooms_.find(packet.room_code);
  const std::shared_ptr<Member> member = found == rooms_.end() ? nullptr : found->second->slot(packet.role);
  if (!member) {
    // Probes race the Register on its TCP connection; keep the address for a
    // moment. The table is bounded: when full it starts over.
    if (early_probes_.size() >= kMaxEarlyProbes) early_probes_.clear();
    early_probes_[{packet.room_code, packet.role}] = EarlyProbe{sender, Clock::now()};
    return;
  }
  if (found->second->paired) return;
  note_public_udp(*member, sender);
  found->second->pairing_timer.cancel();
}

void RelayServer::note_public_udp(Member& member, const udp::endpoint& sender) {
  member.public_udp = sender;
  if (member.probe_acks < limits_.max_probe_acks) {
    ++member.probe_acks;
    member.outgoing.try_send(control(RelayUdpProbeAck{udp_address_text(sender)}));
  }
}

// ---- expiry -------------------------------------------------------------------------

asio::awaitable<void> RelayServer::expire_rooms() {
  while (!stopping_) {
    sweep_timer_.expires_after(kSweepInterval);
    asio::error_code ignored;
    co_await sweep_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    const auto now = Clock::now();
    for (const auto& [code, room] : rooms_) {
      if (room->paired || now - room->created < limits_.unpaired_room_lifetime) continue;
      for (const auto& member : room->members) {
        if (!member || member->kicked) continue;
        member->outgoing.try_send(control(RelayError{"room " + code + " expired without a peer"}));
        member->kick();
      }
    }
  }
}

}  // namespace quillonex::relay
