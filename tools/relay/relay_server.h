// RelayServer: the rooms of a public relay, where a desktop and a phone that
// cannot reach each other meet under a room code.
//
//   TCP (frame format): a member's first frame must be a RelayControl
//     Register; the relay answers Registered (observed_ip = the TCP peer's
//     address). When both roles of a room are present it waits up to
//     `pairing_wait` for both members' UDP probes, sends each PeerReady with
//     the other's name and public UDP address (the phone first, the desktop
//     `phone_head_start` later when both can punch), and from then on forwards
//     every frame unchanged both ways. When one member leaves, the other gets
//     PeerDisconnected and is closed. Refusals are Error messages.
//   UDP (TCP port + 1 by default): each valid probe records the sender's
//     public address for its (room, role) and is acknowledged with
//     UdpProbeAck on that member's TCP connection — only before pairing, so
//     that after PeerReady a member receives nothing but forwarded frames.
//
// Single-threaded: every member, room and socket belongs to the executor the
// server was opened on; all coroutines run there. The server must outlive
// the io_context's run (it is referenced by its coroutines). Payloads are
// never logged; room codes are logged masked.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include "base/result.h"
#include "protocol/relay_message.h"
#include "transport/framing.h"

namespace quillonex::relay {

struct RelayLimits {
  std::size_t max_rooms = 1000;
  std::size_t max_connections_per_address = 32;
  std::chrono::seconds unpaired_room_lifetime{600};
  std::chrono::seconds register_timeout{10};
  std::chrono::milliseconds pairing_wait{500};
  std::chrono::milliseconds phone_head_start{100};  // PeerReady to the phone before the desktop
  std::size_t max_room_code_bytes = 64;
  std::size_t max_device_name_bytes = 256;
  int max_probe_acks = 8;  // per member, so a datagram flood cannot flood TCP
};

// Settings of one relay process.
struct RelayConfig {
  asio::ip::address bind_address = asio::ip::address_v4::any();
  std::uint16_t tcp_port = 7890;          // 0: any free port
  std::optional<std::uint16_t> udp_port;  // none: TCP port + 1
  RelayLimits limits;
};

// "ABCD****": enough to follow a room in the log, not enough to join it.
std::string masked_room(std::string_view room);

class RelayServer {
 public:
  // Binds both sockets. With tcp_port 0 and no udp_port, free TCP ports are
  // tried until TCP port + 1 is free for UDP too.
  static Result<std::unique_ptr<RelayServer>, std::string> open(const asio::any_io_executor& executor,
                                                                const RelayConfig& config);
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;
  ~RelayServer();

  std::uint16_t tcp_port() const { return tcp_port_; }
  std::uint16_t udp_port() const { return udp_port_; }
  std::size_t room_count() const { return rooms_.size(); }

  // Starts accepting, reading datagrams and expiring rooms.
  void start();
  // Closes both sockets and ends every connection; coroutines finish soon after.
  void stop();

 private:
  struct Room;
  // One TCP connection, from accept until it leaves.
  struct Member {
    explicit Member(const asio::any_io_executor& executor)
        : kick_timer(executor, asio::steady_timer::time_point::max()) {}
    std::uint64_t id = 0;
    asio::ip::address address;
    FrameSender outgoing;
    asio::steady_timer kick_timer;
    bool kicked = false;
    // Set once registered.
    std::shared_ptr<Room> room;
    PeerRole role = PeerRole::Desktop;
    std::string name;
    bool announced_udp = false;
    std::optional<asio::ip::udp::endpoint> public_udp;
    int probe_acks = 0;

    void kick();
    asio::awaitable<void> kicked_wait();
  };
  struct Room {
    explicit Room(const asio::any_io_executor& executor) : pairing_timer(executor) {}
    std::string code;
    std::shared_ptr<Member> members[2];  // by role: desktop, phone
    bool paired = false;
    std::chrono::steady_clock::time_point created;
    asio::steady_timer pairing_timer;  // cancelled when a UDP address arrives

    std::shared_ptr<Member>& slot(PeerRole role) { return members[role == PeerRole::Desktop ? 0 : 1]; }
    bool empty() const { return !members[0] && !members[1]; }
  };

  RelayServer(const asio::any_io_executor& executor, asio::ip::tcp::acceptor acceptor, asio::ip::udp::socket udp,
              RelayLimits limits);

  asio::awaitable<void> accept_connections();
  asio::awaitable<void> serve_connection(std::shared_ptr<Member> member, asio::ip::tcp::socket socket);
  asio::awaitable<std::optional<StreamFrame>> receive_or_kick(Member& member, FrameReceiver& incoming);
  // The refusal text, or nothing when the member is now in its room.
  std::optional<std::string> enter_room(const std::shared_ptr<Member>& member, const RelayRegister& request);
  asio::awaitable<void> pair_room(std::shared_ptr<Room> room);
  asio::awaitable<void> forward(Member& from, StreamFrame frame);
  asio::awaitable<void> leave_room(const std::shared_ptr<Member>& member);
  asio::awaitable<void> read_datagrams();
  void record_probe(const UdpPunchPacket& packet, const asio::ip::udp::endpoint& sender);
  void note_public_udp(Member& member, const asio::ip::udp::endpoint& sender);
  asio::awaitable<void> expire_rooms();
  std::size_t connections_from(const asio::ip::address& address) const;

  asio::any_io_executor executor_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::udp::socket udp_;
  RelayLimits limits_;
  std::uint16_t tcp_port_ = 0;
  std::uint16_t udp_port_ = 0;
  asio::steady_timer sweep_timer_;
  bool stopping_ = false;
  std::uint64_t next_member_id_ = 1;
  std::set<std::shared_ptr<Member>> connections_;
  std::map<std::string, std::shared_ptr<Room>> rooms_;
  // Probes that arrived before their member's Register.
  struct EarlyProbe {
    asio::ip::udp::endpoint sender;
    std::chrono::steady_clock::time_point received;
  };
  std::map<std::pair<std::string, PeerRole>, EarlyProbe> early_probes_;
};

}  // namespace quillonex::relay
