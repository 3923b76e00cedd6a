// The reconnecting session's decisions: when each attempt comes, which
// failures are retried, what the status says, and what a phone that is back
// is sent.
#include "desktop/session/reconnect.h"

#include <gtest/gtest.h>

#include <system_error>

namespace quillonex::desktop {
namespace {

// Attempts are numbered from 1, so attempt 4 is looked up at expected[3] and must wait 8 seconds;
// attempt 5 would double to 16 but is held at 10.
TEST(Reconnect, AttemptsComeAfterOneTwoFourEightThenEveryTenSeconds) {
  const int expected[] = {1, 2, 4, 8, 10, 10, 10};
  for (std::uint32_t attempt = 1; attempt <= std::size(expected); ++attempt) {
    EXPECT_EQ(reconnect_delay(attempt).count(), expected[attempt - 1]) << "attempt " << attempt;
  }
  // A very high attempt number must still give the cap: doubling 999 times would overflow an
  // integer long before this.
  EXPECT_EQ(reconnect_delay(1000).count(), 10);
}

// The kind of failure alone does not settle the answer. Of the two handshake rows, the one
// carrying timed_out is retried, while a peer that answered with the wrong message is not.
TEST(Reconnect, LostConnectionsAreRetriedRefusalsAreNot) {
  struct Case {
    const char* name;
    TransportError error;
    bool retried;
  };
  const Case cases[] = {
      {"reset socket", TransportError::io(std::make_error_code(std::errc::connection_reset)), true},
      {"refused connect", TransportError::io(std::make_error_code(std::errc::connection_refused)), true},
      {"closed", TransportError::connection_closed(), true},
      {"early eof", TransportError::early_eof(), true},
      {"device gone from adb", TransportError::adb("device 'X' not found"), true},
      {"relay lost the phone", TransportError::relay("peer disconnected: left"), true},
      {"handshake unanswered",
       TransportError::make(TransportError::Kind::Handshake, "no answer from the peer within 5 seconds",
                            std::make_error_code(std::errc::timed_out)),
       true},
      {"handshake answered wrongly", TransportError::handshake("expected HelloAck, got Telemetry"), false},
      {"passphrase mismatch", TransportError::crypto("AEAD decryption failed (wrong room passphrase or tampered frame)"),
       false},
      {"unknown frame version", TransportError::frame(FrameError::unsupported_version(9)), false},
  };
  for (const Case& c : cases) EXPECT_EQ(may_come_back(c.error), c.retried) << c.name;
}

// The room code " abcd-efgh " must come out trimmed and in capitals, and neither the relay's
// address nor the password may show up in the text.
TEST(Reconnect, TheStatusNamesWhereThePhoneIsTried) {
  struct Case {
    ConnectKind kind;
    const char* expected;
  };
  const Case cases[] = {
      {WifiConnect{"192.168.1.20:7878", "", true}, "Reconnecting to 192.168.1.20:7878\u2026 (attempt 3)"},
      {UsbConnect{"R58M", 7878, 7878}, "Reconnecting to ADB R58M\u2026 (attempt 3)"},
      {PublicConnect{"relay:7890", " abcd-efgh ", "pw"}, "Reconnecting to Public Room ABCD-EFGH\u2026 (attempt 3)"},
      {WifiServerConnect{"", 7878, true},
       "Reconnecting to the phone (listening on 192.168.1.5:7878)\u2026 (attempt 3)"},
  };
  // Every case gets the same local address, but only the listening one shows it, joined to its own
  // port 7878; the others name the address, serial or room they connect to.
  for (const Case& c : cases) EXPECT_EQ(reconnecting_message(c.kind, "192.168.1.5", 3), c.expected);
}

// Keeps the order of the commands, so the first and last can be checked by position, and as text
// they can also be matched by prefix.
std::vector<std::string> as_json(const std::vector<CameraCommand>& commands) {
  std::vector<std::string> texts;
  for (const CameraCommand& command : commands) texts.push_back(*command_json_text(command));
  return texts;
}

// Manual values go with their manual modes; without a lens or a size the
// stream profile is the first connection's; the key frame request is last.
TEST(Reconnect, ThePhoneGetsBackTheMirroredSettings) {
  ActiveCameraState manual;
  manual.camera_id = "1";
  manual.physical_id = "3";
  manual.width = 1280;
  manual.height = 720;
  manual.codec = VideoCodec::Hevc;
  manual.zoom_ratio = 2.0f;
  manual.exposure_mode = ExposureMode::Manual;
  manual.manual_iso = 400;
  manual.manual_exposure_ns = 10'000'000;
  manual.focus_mode = FocusMode::Manual;
  manual.manual_focus_diopters = 1.5f;
  manual.white_balance_mode = WhiteBalanceMode::ManualKelvin;
  manual.manual_kelvin = 5600;
  manual.rotation_deg = 90;
  // The mirrored state holds no frame rate or bitrate here, so 60 and 9000 are passed in and must
  // reappear in the stream profile beside the state's 1280x720 and Hevc.
  const std::vector<std::string> restored = as_json(restoring_commands(manual, 60, 9000));
  // Stops the test on an empty list, since front() and back() below are undefined there.
  ASSERT_FALSE(restored.empty());
  EXPECT_EQ(restored.front(), *command_json_text(SwitchCamera{"1", "3"}));
  EXPECT_EQ(restored.back(), *command_json_text(RequestKeyframe{}));
  // Exactly one match is required, so a setting sent twice fails as well as a missing one. Order
  // between the two ends is not checked.
  const auto has = [&](const CameraCommand& command) {
    return std::ranges::count(restored, *command_json_text(command)) == 1;
  };
  EXPECT_TRUE(has(SetStreamProfile{1280, 720, 60, VideoCodec::Hevc, 9000}));
  EXPECT_TRUE(has(SetManualExposure{400, 10'000'000}));
  EXPECT_TRUE(has(SetManualFocus{1.5f}));
  EXPECT_TRUE(has(SetWhiteBalance{WhiteBalanceMode::ManualKelvin, 5600}));
  EXPECT_TRUE(has(SetTransform{90, false, false}));
  EXPECT_TRUE(has(SetZoom{2.0f}));

  const std::vector<std::string> plain = as_json(restoring_commands(ActiveCameraState{}, 30, 6000));
  EXPECT_TRUE(std::ranges::count(plain, *command_json_text(SetStreamProfile{1920, 1080, 30, VideoCodec::H264, 6000})));
  for (const std::string& text : plain) {
    // "set_manual_ has no closing quote, so it rules out every command whose name starts that way;
    // the other two prefixes match one exact name.
    EXPECT_FALSE(text.starts_with(R"({"cmd":"switch_camera")") || text.starts_with(R"({"cmd":"set_manual_)") ||
                 text.starts_with(R"({"cmd":"set_zoom")"))
        << text;
  }
}

}  // namespace
}  // namespace quillonex::desktop
