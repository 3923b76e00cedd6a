// Without a shared frame section the virtual camera output is lost, not the
// window's picture: the session still builds the preview from the decoded
// picture itself, and says why the virtual camera is off.
#include "desktop/session/session.h"

#include <gtest/gtest.h>

#include "protocol/media_payload.h"
#include "session_fake_phone.h"

namespace quillonex::desktop {
namespace {

using testing::FakePhone;
using testing::SessionHarness;
using testing::wifi_request;

TEST(SessionWithoutSection, StillPreviewsThePicture) {
  // A "/" inside the name: the system refuses to create such a section.
  SessionHarness harness("No/Section");
  FakePhone phone;
  harness.controller().start_session(wifi_request(phone.address()));
  phone.accept();
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return std::holds_alternative<StatusConnected>(s.status); }));
  EXPECT_TRUE(harness.snapshot().virtual_camera_note.has_value());

  ByteVector rgba(32 * 24 * 4, 0x5A);
  StreamFrame frame;
  frame.packet_type = PacketType::VideoFrame;
  frame.flags = video_frame_flags(VideoCodec::RawRgba, true, false);
  frame.timestamp_us = wall_clock_us();
  frame.payload = SharedBytes(make_raw_rgba_payload(32, 24, rgba));
  phone.write(frame);

  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return s.frame_sequence >= 1; }));
  const auto preview = harness.controller().state().take_preview();
  const bool previewed =
      preview && preview->width == 32 && preview->height == 24 && std::ranges::equal(preview->pixels, rgba);
  EXPECT_TRUE(previewed);
  EXPECT_FALSE(harness.snapshot().virtual_camera_active);
}

}  // namespace
}  // namespace quillonex::desktop
