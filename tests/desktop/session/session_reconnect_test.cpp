// A session with "Reconnect automatically" against a phone played by the
// test: a lost phone is reached again on the same address with the settings
// it had, the section keeps its last picture meanwhile, and the first command
// after the return arrives; what is refused
// ends the session at once, and Stop ends the waiting.
#include "desktop/session/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/publish/shared_frame_reader.h"
#include "protocol/camera_command.h"
#include "protocol/media_payload.h"
#include "session_fake_phone.h"

namespace quillonex::desktop {
namespace {

using testing::FakePhone;
using testing::SessionHarness;
using testing::failure_of;
using testing::wifi_request;

StreamFrame raw_picture(std::uint8_t seed) { return testing::raw_video(32, 24, seed, wall_clock_us()); }

bool is_connected(const SessionState& state) { return std::holds_alternative<StatusConnected>(state.status); }

std::uint32_t reconnect_attempt(const SessionState& state) {
  const auto* connecting = std::get_if<StatusConnecting>(&state.status);
  return connecting ? connecting->reconnect_attempt : 0;
}

// The commands the phone reads up to and including the key frame request.
std::vector<std::string> commands_until_keyframe_request(FakePhone& phone, std::uint32_t* first_sequence) {
  std::vector<std::string> commands;
  for (;;) {
    const StreamFrame frame = phone.read_next(PacketType::Command);
    if (commands.empty()) *first_sequence = frame.sequence;
    commands.emplace_back(frame.payload.text());
    if (commands.back() == R"({"cmd":"request_keyframe"})") return commands;
  }
}

struct Reconnecting {
  SessionHarness harness;
  FakePhone phone;

  explicit Reconnecting(const std::string& tag) : harness(tag) {
    ConnectRequest request = wifi_request(phone.address());
    request.reconnect = true;
    harness.controller().start_session(std::move(request));
    phone.accept();
    EXPECT_TRUE(harness.wait_state(is_connected));
    std::uint32_t first = 0;
    (void)commands_until_keyframe_request(phone, &first);
  }
};

TEST(SessionReconnect, TheSamePhoneComesBackWithItsSettingsAndTheSectionKeepsItsPicture) {
  Reconnecting session("Back");
  SessionHarness& harness = session.harness;
  session.phone.write(raw_picture(7));
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return s.frame_sequence >= 1; }));
  const std::uint64_t identity = harness.snapshot().session_identity;
  // What the window mirrors of the user's choices, as its commands leave it.
  harness.controller().state().with_lock([](SessionState& s) {
    s.camera_state.zoom_ratio = 2.5f;
    s.camera_state.torch_enabled = true;
    s.camera_state.torch_strength = 3;
    s.camera_state.audio_enabled = false;
  });
  harness.controller().cells().requested_bitrate_kbps.store(4200);

  session.phone.drop();
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return reconnect_attempt(s) >= 1; }));
  const SessionState waiting = harness.snapshot();
  EXPECT_EQ(waiting.status_detail, "Reconnecting to " + session.phone.address() + "\u2026 (attempt 1)");
  EXPECT_EQ(status_name(waiting.status), "reconnecting");
  EXPECT_FALSE(waiting.virtual_camera_active);
  // The cameras reading the section still find the last picture (they turn
  // it into their placeholder once it is stale), never a cleared section.
  auto section = SharedFrameReader::open_read_only(harness.names().section);
  ASSERT_TRUE(section) << section.error();
  std::vector<std::uint8_t> pixels;
  EXPECT_EQ(section->read_latest(pixels).state, shared_frame::PictureState::kPicture);
  // Changed while the phone is away: the mirror is what is sent.
  harness.controller().state().with_lock([](SessionState& s) { s.camera_state.hdr_enabled = true; });

  session.phone.accept();
  ASSERT_TRUE(harness.wait_state(is_connected));
  std::uint32_t first_sequence = 0;
  const std::vector<std::string> restored = commands_until_keyframe_request(session.phone, &first_sequence);
  EXPECT_EQ(first_sequence, 1u) << "a new link numbers afresh";
  const auto sent = [&](const CameraCommand& command) {
    return std::ranges::count(restored, *command_json_text(command)) == 1;
  };
  EXPECT_TRUE(sent(SetAudioEnabled{false}));
  EXPECT_TRUE(sent(SetStreamProfile{1920, 1080, 30, VideoCodec::H264, 4200}));
  EXPECT_TRUE(sent(SetZoom{2.5f}));
  EXPECT_TRUE(sent(SetTorch{true, 3}));
  EXPECT_TRUE(sent(SetHdr{true}));
  const SessionState back = harness.snapshot();
  EXPECT_EQ(back.session_identity, identity) << "the same phone is the same connection to the window";
  EXPECT_EQ(back.frame_sequence, 0u);

  // The first command after the return reaches the phone (the first loop's
  // receive on the command queue, still waiting, must not swallow it).
  ASSERT_TRUE(harness.controller().send_command(SetZoom{1.5f}));
  const StreamFrame next = session.phone.read_next(PacketType::Command);
  EXPECT_EQ(next.payload.text(), *command_json_text(SetZoom{1.5f}));
  session.phone.write(raw_picture(9));
  EXPECT_TRUE(harness.wait_state([](const SessionState& s) { return s.frame_sequence >= 1 && s.virtual_camera_active; }));
}

// Refusals are not lost connections: a frame this receiver cannot read, and
// a phone that answers the handshake with something else when tried again.
TEST(SessionReconnect, WhatIsRefusedEndsTheSessionWithoutRetrying) {
  {
    Reconnecting session("Garbled");
    ByteVector garbled = encode_frame(raw_picture(1));
    garbled[0] = 'X';
    session.phone.write_bytes(garbled);
    ASSERT_TRUE(session.harness.wait_state([](const SessionState& s) { return std::holds_alternative<StatusFailed>(s.status); }));
    EXPECT_EQ(failure_of(session.harness.snapshot()),
              "Connection lost: " + TransportError::frame(FrameError::invalid_magic()).text());
    EXPECT_TRUE(session.harness.wait_finished());
  }
  {
    Reconnecting session("Refused");
    session.phone.drop();
    session.phone.accept_only();
    (void)session.phone.read();  // the desktop's Hello
    StreamFrame wrong;
    wrong.packet_type = PacketType::Telemetry;
    wrong.payload = SharedBytes::copy_of(std::string_view("{}"));
    session.phone.write(wrong);
    ASSERT_TRUE(session.harness.wait_state([](const SessionState& s) { return std::holds_alternative<StatusFailed>(s.status); }));
    EXPECT_EQ(failure_of(session.harness.snapshot()),
              "Wi-Fi connection to " + session.phone.address() + " failed: handshake failed: expected HelloAck, got Telemetry");
    EXPECT_TRUE(session.harness.wait_finished());
  }
}

TEST(SessionReconnect, StopWhileWaitingForThePhoneIsIdleAtOnce) {
  Reconnecting session("Wait");
  session.phone.drop();
  ASSERT_TRUE(session.harness.wait_state([](const SessionState& s) { return reconnect_attempt(s) >= 1; }));
  session.harness.controller().stop_session();
  EXPECT_TRUE(std::holds_alternative<StatusIdle>(session.harness.snapshot().status));
  EXPECT_TRUE(session.harness.wait_finished());
  // Stop cleared the section: nothing is left for a camera to show.
  auto section = SharedFrameReader::open_read_only(session.harness.names().section);
  std::vector<std::uint8_t> pixels;
  EXPECT_TRUE(!section || section->read_latest(pixels).state != shared_frame::PictureState::kPicture);
}

}  // namespace
}  // namespace quillonex::desktop
