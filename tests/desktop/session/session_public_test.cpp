// The session's Public path against a relay played by the test (blocking
// sockets on the test thread): the texts it shows while waiting and once
// connected, the relay's own messages on an established link, and Stop
// while the desktop waits in the room.
#include "desktop/session/session_public.h"

#include <gtest/gtest.h>

#include "protocol/relay_message.h"
#include "session_fake_phone.h"
#include "transport/crypto.h"

namespace quillonex::desktop {
namespace {

using testing::FakePhone;
using testing::SessionHarness;
using testing::failure_of;

ConnectRequest public_request(const FakePhone& relay, std::string passphrase = "") {
  ConnectRequest request;
  request.kind = PublicConnect{relay.address(), "abcd-efgh", std::move(passphrase)};
  request.options.stream_audio = false;
  return request;
}

// Plays the relay's signalling up to PeerReady (no UDP address for the phone).
void pair(FakePhone& relay) {
  relay.accept_only();
  const StreamFrame registered = relay.read();
  ASSERT_EQ(registered.packet_type, PacketType::RelayControl);
  relay.write(relay_control_frame(RelayRegistered{"ABCD-EFGH", true, "127.0.0.1"}, wall_clock_us()));
  relay.write(relay_control_frame(RelayPeerReady{"ABCD-EFGH", "Relay Phone", std::nullopt, true}, wall_clock_us()));
}

// Then plays the phone's handshake through the relay, with encryption.
std::shared_ptr<SessionCipher> answer_encrypted(FakePhone& relay, const std::string& salt) {
  const StreamFrame hello = relay.read();
  const SessionHello desktop = *parse_hello(hello.payload);
  const auto keys = generate_key_pair();
  const SessionHello answer{"Relay Phone", PeerRole::Phone, keys.public_key_hex, true};
  relay.write(*hello_frame(PacketType::HelloAck, answer, wall_clock_us()));
  return *derive_session_keys(keys.secret, desktop.public_key_hex, salt, CipherSide::Phone);
}

TEST(SessionPublic, ConnectsThroughTheRelayAndEndsWhenTheRelaySaysThePhoneLeft) {
  const struct {
    const char* name;
    RelayMessage message;
    std::string lost;
  } cases[] = {
      {"peer left", RelayPeerDisconnected{"phone left the room"},
       "Connection lost: relay error: peer disconnected: phone left the room"},
      {"relay error", RelayError{"relay shutting down"}, "Connection lost: relay error: relay shutting down"},
  };
  for (const auto& c : cases) {
    SessionHarness harness("Public");
    FakePhone relay;
    harness.controller().start_session(public_request(relay));
    ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return std::holds_alternative<StatusConnecting>(s.status); }));
    EXPECT_EQ(harness.snapshot().status_detail, "Joining Public Room abcd-efgh via " + relay.address() + "...");
    pair(relay);
    auto cipher = answer_encrypted(relay, "ABCD-EFGH:");
    ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return std::holds_alternative<StatusConnected>(s.status); }))
        << c.name;
    const auto connected = std::get<StatusConnected>(harness.snapshot().status);
    EXPECT_EQ(connected.peer_name, "Relay Phone");
    EXPECT_EQ(connected.path_label, "PUBLIC RELAY E2EE");
    EXPECT_TRUE(connected.encrypted);

    // The relay keeps the socket open; its message alone must end the session.
    relay.write(relay_control_frame(c.message, wall_clock_us()));
    ASSERT_TRUE(harness.wait_finished()) << c.name;
    EXPECT_EQ(failure_of(harness.snapshot()), c.lost) << c.name;
  }
}

TEST(SessionPublic, StopWhileWaitingInTheRoomLeavesItQuietly) {
  SessionHarness harness("PublicStop");
  FakePhone relay;
  harness.controller().start_session(public_request(relay, "secret"));
  relay.accept_only();
  (void)relay.read();  // Register
  relay.write(relay_control_frame(RelayRegistered{"ABCD-EFGH", false, "127.0.0.1"}, wall_clock_us()));
  harness.controller().stop_session();
  ASSERT_TRUE(harness.wait_finished()) << "the join did not notice the stop";
  EXPECT_EQ(harness.snapshot().status, SessionStatus{StatusIdle{}});
  EXPECT_TRUE(relay.desktop_closed()) << "the desktop stayed in the room";
}

}  // namespace
}  // namespace quillonex::desktop
