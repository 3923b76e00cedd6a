// The session controller against a phone played by the test: the opening
// commands, keep-alive, capabilities, raw pictures through the shared frame
// section and the preview, the faults that end a connection, and stop.
#include "desktop/session/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include "desktop/publish/orient.h"
#include "desktop/publish/shared_frame_reader.h"
#include "desktop/session/link_watch.h"
#include "protocol/camera_command.h"
#include "protocol/capabilities.h"
#include "protocol/media_payload.h"
#include "session_fake_phone.h"
#include "transport/transport_error.h"

namespace quillonex::desktop {
namespace {

using testing::FakePhone;
using testing::SessionHarness;
using testing::failure_of;
using testing::raw_video;
using testing::wifi_request;

struct Connected {
  SessionHarness harness;
  FakePhone phone;

  explicit Connected(const std::string& tag, bool stream_audio = true, bool stream_video = true) : harness(tag) {
    ConnectRequest request = wifi_request(phone.address(), stream_audio);
    request.options.stream_video = stream_video;
    harness.controller().start_session(std::move(request));
    phone.accept();
    EXPECT_TRUE(harness.wait_state([](const SessionState& s) { return std::holds_alternative<StatusConnected>(s.status); }));
  }
};

std::span<const std::uint8_t> pixels_of(const StreamFrame& raw) { return read_raw_rgba(raw.payload)->pixels; }

StreamFrame record_frame(PacketType type, std::string_view text) {
  StreamFrame frame;
  frame.packet_type = type;
  frame.timestamp_us = wall_clock_us();
  frame.payload = SharedBytes::copy_of(text);
  return frame;
}

// ---- opening and keep-alive ---------------------------------------------------------

TEST(Session, OpensWithThreeNumberedCommandsThenPingsEverySecond) {
  Connected session("Open");
  const char* expected[] = {
      R"({"cmd":"set_audio_enabled","enabled":true})",
      R"({"cmd":"set_stream_profile","width":1920,"height":1080,"fps":30,"codec":"h264","bitrate_kbps":6000})",
      R"({"cmd":"request_keyframe"})",
  };
  for (std::uint32_t sequence = 1; sequence <= 3; ++sequence) {
    const StreamFrame command = session.phone.read();
    EXPECT_EQ(command.packet_type, PacketType::Command);
    EXPECT_EQ(command.sequence, sequence);
    EXPECT_EQ(command.payload.text(), expected[sequence - 1]);
  }
  const StreamFrame ping = session.phone.read();  // the timer's first tick is immediate
  EXPECT_EQ(ping.packet_type, PacketType::Ping);
  EXPECT_EQ(ping.sequence, 4u);

  const SessionState state = session.harness.snapshot();
  EXPECT_EQ(state.status, (SessionStatus{StatusConnected{"Fake Phone", "WI-FI LAN", false}}));
  EXPECT_EQ(state.status_detail, "Connected to Fake Phone (WI-FI LAN)");
  EXPECT_EQ(state.session_identity, 1u);
  EXPECT_EQ(state.camera_state.fps, 30u);
  EXPECT_EQ(state.camera_state.bitrate_kbps, 6000u);
  EXPECT_TRUE(state.camera_state.audio_enabled);

  // A window command follows the counter; a 15 fps profile is sent as asked.
  ASSERT_TRUE(session.harness.controller().send_command(SetStreamProfile{1280, 720, 15, VideoCodec::H264, 2000}));
  const StreamFrame command = session.phone.read_next(PacketType::Command);
  EXPECT_GE(command.sequence, 5u);
  EXPECT_EQ(command.payload.text(),
            R"({"cmd":"set_stream_profile","width":1280,"height":720,"fps":15,"codec":"h264","bitrate_kbps":2000})");

  // Pings keep coming, numbered from the same counter right after the
  // command. A session whose pings stop fails the read (the phone's socket
  // gives up after a generous time-out) instead of counting a time window.
  for (std::uint32_t expected_sequence : {command.sequence + 1, command.sequence + 2}) {
    const StreamFrame ping = session.phone.read();
    EXPECT_EQ(ping.packet_type, PacketType::Ping);
    EXPECT_EQ(ping.sequence, expected_sequence);
  }
}

// ---- a phone that goes quiet -------------------------------------------------------

// Only whole frames count as the phone being there: one that sends nothing,
// or a byte now and then that never completes a frame, is lost although its
// socket stays open.
TEST(Session, APhoneThatStopsSendingIsLost) {
  const std::string expected = std::string("Connection lost: ") + kPhoneSilentText;
  for (const bool trickle : {false, true}) {
    Connected session("Quiet");
    std::atomic<bool> done{false};
    std::thread trickler([&] {
      const ByteVector telemetry = encode_frame(record_frame(PacketType::Telemetry, "{}"));
      try {
        for (std::size_t sent = 0; trickle && !done && sent + 1 < telemetry.size(); ++sent) {
          session.phone.write_bytes(std::span(telemetry).subspan(sent, 1));
          std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
      } catch (const std::exception&) {
        // the desktop has closed the connection
      }
    });
    const bool failed = session.harness.wait_state(
        [](const SessionState& s) { return std::holds_alternative<StatusFailed>(s.status); });
    done = true;
    trickler.join();
    ASSERT_TRUE(failed) << (trickle ? "trickling" : "silent");
    EXPECT_EQ(failure_of(session.harness.snapshot()), expected) << (trickle ? "trickling" : "silent");
    EXPECT_TRUE(session.harness.wait_finished());
    EXPECT_TRUE(session.phone.desktop_closed());
  }
}

// A phone that keeps sending but answers no Ping stays connected; its round
// trip is unknown rather than the last value, and when its pictures stop
// the rates fall to 0 while the picture's age keeps growing.
TEST(Session, StatisticsTellTheTruthWhenPicturesStopAndPingsGoUnanswered) {
  Connected session("Truth");
  SessionHarness& harness = session.harness;
  const StreamFrame ping = session.phone.read_next(PacketType::Ping);
  session.phone.write(pong_frame(ping, wall_clock_us()));
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return s.round_trip_ms.has_value(); }));

  std::atomic<bool> pictures{true};
  std::atomic<bool> done{false};
  std::thread phone([&] {
    try {
      for (std::uint8_t seed = 0; !done; ++seed) {
        if (pictures) session.phone.write(raw_video(16, 16, seed, wall_clock_us()));
        session.phone.write(record_frame(PacketType::Telemetry, "{}"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    } catch (const std::exception&) {
      ADD_FAILURE() << "the desktop closed the connection";
    }
  });
  const bool streaming = harness.wait_state([](const SessionState& s) {
    return s.statistics.received_fps > 0 && s.statistics.picture_age_ms.has_value() && !s.round_trip_ms;
  });
  pictures = false;
  const bool fell = harness.wait_state([](const SessionState& s) {
    return s.statistics.received_fps == 0 && s.statistics.presented_fps == 0 && s.statistics.bitrate_kbps == 0 &&
           s.statistics.picture_age_ms > 2000.0f;
  });
  done = true;
  phone.join();
  EXPECT_TRUE(streaming) << "no rates, no picture age, or the unanswered Ping still shows a round trip";
  EXPECT_TRUE(fell) << "the rates did not fall to 0 or the picture's age stood still";
  const SessionState state = harness.snapshot();
  EXPECT_TRUE(std::holds_alternative<StatusConnected>(state.status));
  EXPECT_FALSE(state.round_trip_ms);
}

TEST(Session, RecordsOfThePhoneAreKeptAndBadOnesIgnored) {
  Connected session("Records", /*stream_audio=*/false);
  SessionHarness& harness = session.harness;
  harness.controller().state().with_lock([](SessionState& s) {
    s.camera_state.rotation_deg = 90;  // desktop-side settings survive a Capabilities record
    s.camera_state.mirror_horizontal = true;
  });

  DeviceCapabilities capabilities;
  capabilities.device_name = "Fake";
  CameraLensInfo wide;
  wide.camera_id = "0";
  wide.label = "Wide";
  wide.supported_profiles = {{3840, 2160, 30, false}, {1920, 1080, 60, false}};
  CameraLensInfo tele = wide;
  tele.camera_id = "1";
  tele.physical_id = "5";
  tele.supported_profiles = {{1920, 1080, 30, false}, {1280, 720, 30, false}};
  capabilities.cameras = {wide, tele};
  capabilities.active_state.camera_id = "1";
  capabilities.active_state.physical_id = "5";
  capabilities.active_state.width = 2560;
  capabilities.active_state.height = 1440;
  capabilities.active_state.fps = 60;
  capabilities.active_state.audio_enabled = true;
  capabilities.active_state.zoom_ratio = 2.5f;
  session.phone.write(*capabilities_frame(capabilities, wall_clock_us()));
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return s.capabilities.has_value(); }));

  SessionState state = harness.snapshot();
  EXPECT_EQ(state.status_detail, "HW Scan: " + hardware_profile_summary(tele));
  EXPECT_EQ(state.camera_state.camera_id, "1");
  EXPECT_EQ(state.camera_state.width, 1920u);  // fitted to the tele lens
  EXPECT_EQ(state.camera_state.height, 1080u);
  EXPECT_EQ(state.camera_state.fps, 30u);
  EXPECT_EQ(state.camera_state.zoom_ratio, 2.5f);
  EXPECT_EQ(state.camera_state.rotation_deg, 90);
  EXPECT_TRUE(state.camera_state.mirror_horizontal);
  EXPECT_FALSE(state.camera_state.audio_enabled);  // stream audio is off
  EXPECT_EQ(state.camera_state.bitrate_kbps, 6000u);

  // A lens that is not listed: the first lens fits; the bitrate cell wins over the default.
  harness.controller().cells().requested_bitrate_kbps.store(3000);
  capabilities.active_state.physical_id.reset();
  capabilities.active_state.width = 4000;
  capabilities.active_state.height = 3000;
  session.phone.write(*capabilities_frame(capabilities, wall_clock_us()));
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return s.camera_state.bitrate_kbps == 3000; }));
  state = harness.snapshot();
  EXPECT_EQ(state.camera_state.width, 3840u);
  EXPECT_EQ(state.status_detail, "HW Scan: " + hardware_profile_summary(wide));

  // Malformed records change nothing; the Telemetry after them is stored.
  session.phone.write(record_frame(PacketType::Capabilities, R"({"device_name":"x"})"));
  session.phone.write(record_frame(PacketType::Telemetry, R"({"actual_fps":"fast"})"));
  StreamTelemetry telemetry = default_telemetry();
  telemetry.actual_fps = 29.5f;
  telemetry.battery_percent = 42;
  telemetry.wifi_rssi_dbm = -51;
  session.phone.write(*json_frame(PacketType::Telemetry, wall_clock_us(), telemetry_to_json(telemetry)));
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return s.telemetry.battery_percent == 42; }));
  state = harness.snapshot();
  EXPECT_EQ(state.telemetry.wifi_rssi_dbm, -51);
  EXPECT_EQ(state.camera_state.width, 3840u);
  EXPECT_TRUE(std::holds_alternative<StatusConnected>(state.status));

  // No lens at all: the phone's resolution stays.
  capabilities.cameras.clear();
  session.phone.write(*capabilities_frame(capabilities, wall_clock_us()));
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return s.status_detail == "Phone camera connected"; }));
  EXPECT_EQ(harness.snapshot().camera_state.width, 4000u);

  // A Pong answering our Ping gives the round-trip time.
  const StreamFrame ping = session.phone.read_next(PacketType::Ping);
  session.phone.write(pong_frame(ping, wall_clock_us()));
  EXPECT_TRUE(harness.wait_state([](const SessionState& s) { return s.round_trip_ms > 0; }));
}

// ---- pictures --------------------------------------------------------------------------

TEST(Session, PicturesArePublishedOrientedAndPreviewed) {
  Connected session("Pictures");
  SessionHarness& harness = session.harness;
  std::uint64_t timestamp = wall_clock_us();
  auto send = [&](std::uint8_t seed) {
    timestamp += 100'000;  // 100 ms apart: every picture is due
    StreamFrame frame = raw_video(64, 48, seed, timestamp);
    session.phone.write(frame);
    return frame;
  };
  auto wait_sequence = [&](std::uint64_t sequence) {
    return harness.wait_state([&](const SessionState& s) { return s.frame_sequence >= sequence; });
  };
  auto reader = [&] { return SharedFrameReader::open_read_only(harness.names().section); };

  // Upright: the section holds the picture as sent; the preview too (small enough).
  const StreamFrame first = send(1);
  ASSERT_TRUE(wait_sequence(1));
  auto section = reader();
  ASSERT_TRUE(section) << section.error();
  std::vector<std::uint8_t> pixels;
  SharedFrameRead read = section->read_latest(pixels);
  ASSERT_EQ(read.state, shared_frame::PictureState::kPicture);
  EXPECT_EQ(read.width, 64u);
  EXPECT_EQ(read.height, 48u);
  EXPECT_TRUE(std::ranges::equal(pixels, pixels_of(first)));
  SessionState state = harness.snapshot();
  EXPECT_TRUE(state.virtual_camera_active);
  EXPECT_EQ(state.decoder_label, "Raw RGBA");
  const std::optional<PreviewPicture> preview = harness.controller().state().take_preview();
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width, 64u);
  EXPECT_TRUE(std::ranges::equal(preview->pixels, pixels_of(first)));
  EXPECT_FALSE(harness.controller().state().take_preview());  // taken out, not copied

  // Rotation 90: the turned size, the turned pixels.
  harness.controller().state().with_lock([](SessionState& s) { s.camera_state.rotation_deg = 90; });
  const StreamFrame turned = send(2);
  ASSERT_TRUE(wait_sequence(2));
  read = section->read_latest(pixels);
  EXPECT_EQ(read.width, 48u);
  EXPECT_EQ(read.height, 64u);
  std::vector<std::uint8_t> expected(64 * 48 * 4);
  ASSERT_TRUE(orient(pixels_of(turned), 64, 48, 90, false, false, expected));
  EXPECT_EQ(pixels, expected);
  EXPECT_TRUE(harness.wait_preview([](const std::optional<PreviewPicture>& p) { return p && p->width == 48; }));
  (void)harness.controller().state().take_preview();  // the window took it: the next one must be new

  // Virtual camera output off: the section is cleared, the preview goes on (a new picture in the slot).
  harness.controller().cells().virtual_camera_output.store(false);
  send(3);
  ASSERT_TRUE(wait_sequence(3));
  EXPECT_EQ(section->read_latest(pixels).state, shared_frame::PictureState::kNone);
  EXPECT_FALSE(harness.snapshot().virtual_camera_active);
  EXPECT_TRUE(harness.wait_preview([](const std::optional<PreviewPicture>& p) { return p.has_value(); }));

  // Nobody watches: no picture is made or held; the published sequence stays
  // (it moves with pictures only).
  harness.controller().cells().preview_enabled.store(false);
  send(4);
  EXPECT_TRUE(harness.wait_preview([](const std::optional<PreviewPicture>& p) { return !p.has_value(); }));
  EXPECT_EQ(harness.snapshot().frame_sequence, 3u);
}

TEST(Session, VideoOffDropsPicturesButKeepsTheRest) {
  Connected session("NoVideo", true, /*stream_video=*/false);
  session.phone.write(raw_video(16, 16, 1, wall_clock_us()));
  StreamTelemetry telemetry = default_telemetry();
  telemetry.battery_percent = 7;
  session.phone.write(*json_frame(PacketType::Telemetry, wall_clock_us(), telemetry_to_json(telemetry)));
  ASSERT_TRUE(session.harness.wait_state([](const SessionState& s) { return s.telemetry.battery_percent == 7; }));
  const SessionState state = session.harness.snapshot();
  EXPECT_EQ(state.frame_sequence, 0u);
  EXPECT_FALSE(state.virtual_camera_active);
}

// ---- faults ---------------------------------------------------------------------------

TEST(Session, FaultsOnTheLinkEndItWithTheirText) {
  ByteVector bad_magic = encode_frame(record_frame(PacketType::Telemetry, "{}"));
  bad_magic[0] = 'X';
  ByteVector unknown_type = encode_frame(record_frame(PacketType::Telemetry, "{}"));
  unknown_type[5] = 99;
  ByteVector cut_payload = encode_frame(raw_video(8, 8, 1, 1));
  cut_payload.resize(kFrameHeaderSize + 40);
  struct Case {
    const char* name;
    ByteVector bytes;
    TransportError error;
  };
  const Case cases[] = {
      {"bad header", bad_magic, TransportError::frame(FrameError::invalid_magic())},
      {"unknown packet type", unknown_type, TransportError::frame(FrameError::unknown_packet_type(99))},
      {"closed inside a payload", cut_payload, TransportError::early_eof()},
      {"closed between frames", {}, TransportError::connection_closed()},
  };
  for (const Case& c : cases) {
    Connected session(std::string("Fault"));
    session.phone.write_bytes(c.bytes);
    session.phone.finish_sending();
    const std::string expected = "Connection lost: " + c.error.text();
    ASSERT_TRUE(session.harness.wait_state([](const SessionState& s) { return std::holds_alternative<StatusFailed>(s.status); }))
        << c.name;
    const SessionState state = session.harness.snapshot();
    EXPECT_EQ(failure_of(state), expected) << c.name;
    EXPECT_EQ(state.status_detail, expected) << c.name;
    EXPECT_TRUE(session.harness.wait_finished()) << c.name;
  }
}

TEST(Session, AFloodIsConsumedInBatches) {
  Connected session("Flood");
  std::uint64_t timestamp = wall_clock_us();
  for (int i = 0; i < 400; ++i) session.phone.write(raw_video(32, 32, static_cast<std::uint8_t>(i), timestamp += 1'000));
  session.phone.finish_sending();
  ASSERT_TRUE(session.harness.wait_state([](const SessionState& s) { return std::holds_alternative<StatusFailed>(s.status); }));
  const SessionState state = session.harness.snapshot();
  EXPECT_EQ(failure_of(state), "Connection lost: " + TransportError::connection_closed().text());
  EXPECT_GT(state.frame_sequence, 0u);
  EXPECT_LT(state.frame_sequence, 400u);  // 1 ms apart at 30 fps: pacing keeps a few
}

// The window sends commands whenever it likes, also while the session is
// busy with the phone's pictures: every one reaches the phone, in order.
// (On a slow machine the pictures come later than their time stamps say, and
// the session adds key frame requests and lower bitrates of its own among
// them; only the window's zoom commands are counted.)
TEST(Session, CommandsSentWhileThePhoneStreamsAllArriveInOrder) {
  Connected session("Busy");
  for (int opening = 0; opening < 3; ++opening) (void)session.phone.read_next(PacketType::Command);
  constexpr int kCommands = 40;
  std::uint64_t timestamp = wall_clock_us();
  for (int index = 0; index < kCommands; ++index) {
    session.phone.write(raw_video(640, 480, static_cast<std::uint8_t>(index), timestamp += 34'000));
    EXPECT_TRUE(session.harness.controller().send_command(SetZoom{1.0f + static_cast<float>(index) / 10}));
  }
  std::vector<std::string> received;
  for (int frame = 0; frame < kCommands + 60 && received.size() < kCommands; ++frame) {
    const StreamFrame next = session.phone.read();
    if (next.packet_type == PacketType::Command && next.payload.text().starts_with(R"({"cmd":"set_zoom")")) {
      received.emplace_back(next.payload.text());
    }
  }
  ASSERT_EQ(received.size(), std::size_t{kCommands});
  for (int index = 0; index < kCommands; ++index) {
    EXPECT_EQ(received[static_cast<std::size_t>(index)], *command_json_text(SetZoom{1.0f + static_cast<float>(index) / 10}))
        << "command " << index;
  }
}

// Pictures that waited at the receiver far longer than the bound are not
// shown late: they are dropped, counted, and the phone is asked for a key
// frame on the link; pictures resume with the next key frame.
// Pictures that are already old when they arrive are never shown: a backlog
// that arrives at once, and a lone key frame that waited out an outage in the
// network. They are counted, the link carries a key frame request, and the
// next punctual key frame is shown.
TEST(Session, LatePicturesAreDroppedAndTheLinkCarriesAKeyFrameRequest) {
  struct Case {
    const char* name;
    std::uint8_t pictures;
    bool key;
  };
  for (const Case& c : {Case{"a backlog at once", 6, false}, Case{"a key frame after an outage", 1, true}}) {
    Connected session("Late");
    SessionHarness& harness = session.harness;
    for (int opening = 0; opening < 3; ++opening) (void)session.phone.read_next(PacketType::Command);
    auto wait_sequence = [&](std::uint64_t sequence) {
      return harness.wait_state([&](const SessionState& s) { return s.frame_sequence >= sequence; });
    };
    // Punctual pictures: the reference delay between capture and arrival.
    for (std::uint8_t seed = 1; seed <= 3; ++seed) {
      session.phone.write(raw_video(32, 32, seed, wall_clock_us()));
      ASSERT_TRUE(wait_sequence(seed)) << c.name;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // Pictures captured (in order, after those) 600 ms ago arrive now.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ByteVector late_bytes;
    const std::uint64_t captured = wall_clock_us() - 600'000;
    for (std::uint8_t seed = 10; seed < 10 + c.pictures; ++seed) {
      StreamFrame late = raw_video(32, 32, seed, captured + seed);
      late.flags = video_frame_flags(VideoCodec::RawRgba, c.key, false);
      const ByteVector bytes = encode_frame(late);
      late_bytes.insert(late_bytes.end(), bytes.begin(), bytes.end());
    }
    session.phone.write_bytes(late_bytes);
    // Pings keep the phone's reads alive (one a second): give up after a dozen.
    std::optional<StreamFrame> request;
    for (int frame = 0; frame < 12 && !request; ++frame) {
      StreamFrame next = session.phone.read();
      if (next.packet_type == PacketType::Command) request = std::move(next);
    }
    ASSERT_TRUE(request) << c.name << ": no command reached the phone";
    EXPECT_EQ(request->payload.text(), R"({"cmd":"request_keyframe"})") << c.name;
    EXPECT_TRUE(harness.wait_state([](const SessionState& s) { return s.statistics.dropped_frames > 0; })) << c.name;
    EXPECT_EQ(harness.snapshot().frame_sequence, 3u) << c.name << ": a late picture was shown";

    // The phone's key frame, on time: pictures come again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session.phone.write(raw_video(32, 32, 20, wall_clock_us()));
    EXPECT_TRUE(wait_sequence(4)) << c.name;
  }
}

// ---- stop -----------------------------------------------------------------------------

TEST(Session, AStoppedSessionWritesNothingMore) {
  Connected session("Stop");
  SessionHarness& harness = session.harness;
  harness.controller().state().with_lock([](SessionState& s) { s.camera_state.zoom_ratio = 3.0f; });
  harness.controller().stop_session();
  // The phone keeps talking; none of it may reach the state.
  StreamTelemetry telemetry = default_telemetry();
  telemetry.battery_percent = 1;
  asio::error_code ignored;
  try {
    session.phone.write(*json_frame(PacketType::Telemetry, wall_clock_us(), telemetry_to_json(telemetry)));
    session.phone.write(raw_video(16, 16, 1, wall_clock_us()));
  } catch (const std::exception&) {
    // the desktop may already have closed its side
  }
  EXPECT_TRUE(harness.wait_finished());
  EXPECT_TRUE(session.phone.desktop_closed());
  const SessionState state = harness.snapshot();
  EXPECT_EQ(state.status, SessionStatus{StatusIdle{}});
  EXPECT_EQ(state.status_detail, "Ready");
  EXPECT_EQ(state.decoder_label, "Ready");
  EXPECT_FALSE(state.capabilities);
  EXPECT_EQ(state.telemetry.battery_percent, 100);
  EXPECT_EQ(state.statistics, StreamStatistics{});
  EXPECT_EQ(state.frame_sequence, 0u);
  EXPECT_EQ(state.camera_state.zoom_ratio, 3.0f);  // kept
  EXPECT_EQ(state.session_identity, 1u);            // kept
  EXPECT_FALSE(harness.controller().send_command(RequestKeyframe{}));
}

// ---- a task that throws ---------------------------------------------------------------------

// The window's repaint request is the one call out of the task a test can
// make throw: the task's first comes while connecting, its second on
// connecting (the controller's own, on the test's thread, never throw).
TEST(Session, ATaskEndedByAnExceptionShowsFailedAndReleasesTheLink) {
  struct Case {
    const char* name;
    int throwing_call;  // the repaint request that throws
    std::function<void()> raise;
    std::string message;
  };
  const Case cases[] = {
      {"std::exception while connecting", 1, [] { throw std::runtime_error("boom"); },
       "Session ended unexpectedly: boom"},
      {"another type once connected", 2, [] { throw 42; }, "Session ended unexpectedly"},
  };
  for (const Case& c : cases) {
    std::atomic<int> calls{0};
    const std::thread::id test_thread = std::this_thread::get_id();
    SessionHarness harness("Throw", [&] {
      if (std::this_thread::get_id() != test_thread && ++calls == c.throwing_call) c.raise();
    });
    FakePhone phone;
    harness.controller().start_session(wifi_request(phone.address()));
    if (c.throwing_call == 2) phone.accept();
    ASSERT_TRUE(harness.wait_finished()) << c.name;
    const SessionState state = harness.snapshot();
    EXPECT_EQ(failure_of(state), c.message) << c.name;
    EXPECT_EQ(state.status_detail, c.message) << c.name;
    EXPECT_FALSE(harness.controller().session_running()) << c.name;
    // The clean-up ran: the link is closed (the phone's reads end).
    if (c.throwing_call == 2) {
      EXPECT_TRUE(phone.desktop_closed()) << c.name;
    }
  }
}

// ---- attempts that fail -----------------------------------------------------------------

TEST(Session, AttemptsThatCannotConnectSayWhy) {
  // A port that was free a moment ago: nothing listens there.
  std::uint16_t closed_port = 0;
  {
    FakePhone unused;
    closed_port = unused.port();
  }
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port);
  struct Case {
    const char* name;
    ConnectKind kind;
    std::string message_prefix;
  };
  const Case cases[] = {
      {"address without port", WifiConnect{"192.168.1.20", "", true},
       "Invalid IP:Port format '192.168.1.20': invalid socket address syntax"},
      {"host name", WifiConnect{"phone.local:7878", "", true},
       "Invalid IP:Port format 'phone.local:7878': invalid socket address syntax"},
      {"nobody listening", WifiConnect{closed, "", false}, "Wi-Fi connection to " + closed + " failed: "},
      {"USB without adb", UsbConnect{"ABC123", 7878, 7878}, "ADB forward failed: ADB error: adb binary not found"},
      {"relay down", PublicConnect{closed, "ABCD-EFGH", ""},
       "Public Network failed: relay error: gagal konek ke relay " + closed + ": "},
  };
  // Nowhere the tool search looks holds adb (set before any thread starts,
  // restored after they have ended).
  struct NoAdbAnywhere {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    NoAdbAnywhere() {
      ::setenv("PATH", "/nonexistent-quillonex-tools", 1);
      ::setenv("HOME", "/nonexistent-quillonex-home", 1);
      ::unsetenv("ANDROID_HOME");
      ::unsetenv("ANDROID_SDK_ROOT");
    }
    ~NoAdbAnywhere() {
      ::setenv("PATH", path.c_str(), 1);
      ::setenv("HOME", home.c_str(), 1);
    }
  } no_adb;
  SessionHarness harness("Attempts");
  for (const Case& c : cases) {
    harness.controller().start_session({c.kind, {}});
    ASSERT_TRUE(harness.wait_finished()) << c.name;
    const SessionState state = harness.snapshot();
    EXPECT_EQ(failure_of(state).rfind(c.message_prefix, 0), 0u) << c.name << ": " << failure_of(state);
    EXPECT_EQ(state.status_detail, failure_of(state)) << c.name;
    EXPECT_EQ(state.session_identity, 0u) << c.name;
  }
}

TEST(Session, ServerModeWaitsUntilStoppedAndReportsABusyPort) {
  SessionHarness harness("Server");
  FakePhone occupant;  // its listener holds the port
  harness.controller().start_session({WifiServerConnect{"", occupant.port(), true}, {}});
  ASSERT_TRUE(harness.wait_finished());
  const std::string busy = failure_of(harness.snapshot());
  EXPECT_EQ(busy.rfind("Failed to open server on port " + std::to_string(occupant.port()) + ": ", 0), 0u) << busy;

  std::uint16_t free_port = 0;
  {
    FakePhone unused;
    free_port = unused.port();
  }
  harness.controller().start_session({WifiServerConnect{"", free_port, true}, {}});
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return std::holds_alternative<StatusConnecting>(s.status); }));
  const std::string message = harness.snapshot().status_detail;
  EXPECT_EQ(message.rfind("Server listening on ", 0), 0u) << message;
  EXPECT_NE(message.find(":" + std::to_string(free_port) + " \u2014 waiting for phone..."), std::string::npos) << message;
  harness.controller().stop_session();
  EXPECT_TRUE(harness.wait_finished());
  EXPECT_EQ(harness.snapshot().status, SessionStatus{StatusIdle{}});
}

}  // namespace
}  // namespace quillonex::desktop
