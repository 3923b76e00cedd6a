#include "desktop/ui/layout_rules.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quillonex::desktop::ui {
namespace {

// Ordered comparisons with NaN are false, so a plain threshold or clamp can let it through. The
// cases that use it pin down which branch a broken number must end in.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Layout, SettingsPanelWidthIs34PercentClamped) {
  struct Case {
    float window;
    float panel;
  };
  // The result is rounded to whole pixels and kept within 340 to 464. For 1280 the share is 435.2,
  // giving 435; 1110 gives 377.4, so 377. At 880 the share of 299.2 is lifted to 340, and at 1500
  // the share of 510 is cut to 464.
  for (const Case& c : {Case{880, 340}, Case{1000, 340}, Case{1280, 435}, Case{1364, 464}, Case{1500, 464},
                        Case{1110, 377}}) {
    EXPECT_EQ(settings_panel_width(c.window), c.panel) << c.window;
  }
}

TEST(Layout, TabsShareTheStripAndTheLastReachesTheInnerEdge) {
  struct Case {
    float strip;
    float tab;
    float last;
  };
  // inner = strip - 6; tab = max((inner - 6) / 3, 70); last = 3 + inner - its x.
  for (const Case& c : {Case{411, 133, 133}, Case{240, 76, 76}, Case{100, 76, 76}, Case{412, 133.33333f, 133.33333f}}) {
    // Strips narrower than 240 are laid out as if they were 240 wide. A strip of 100 therefore has
    // inner = 234 and tab = (234 - 6) / 3 = 76, which is why it shares its row values with 240.
    const auto spans = tab_spans(c.strip);
    // ASSERT rather than EXPECT, because the lines below index up to spans[2] and must not run on
    // a shorter result.
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_FLOAT_EQ(spans[0].x, 3);
    EXPECT_NEAR(spans[0].width, c.tab, 1e-3) << c.strip;
    EXPECT_NEAR(spans[1].x, 3 + c.tab + 3, 1e-3);
    EXPECT_NEAR(spans[2].width, c.last, 1e-3) << c.strip;
    // The last tab ends 3 px before the edge of the strip. For 411 its x is 3 + 2 * (133 + 3) =
    // 275, and 275 + 133 = 408.
    EXPECT_NEAR(spans[2].x + spans[2].width, std::max(c.strip, 240.0f) - 3, 1e-3);
  }
}

TEST(Layout, ResizeEdgesFollowThePointer) {
  struct Case {
    float x, y;
    bool maximized;
    ResizeEdge edge;
  };
  constexpr float W = 1280, H = 740;
  // The margins are inclusive and differ by side: 6 px at the left, right and bottom, but 4 px at
  // the top. Rounding to 1/32 px comes before the test, so 6.01 becomes 6 and still counts, while
  // 6.1 becomes 6.09375 and does not.
  const Case cases[] = {
      {W - 5, 3, false, ResizeEdge::TopRight},      // the corner case: 5 px from the right, 3 from the top
      {W - 5, 3, true, ResizeEdge::None},           // maximized: nothing
      {W - 5, 5, false, ResizeEdge::Right},         // 5 px below the top is no longer near it
      {3, 3, false, ResizeEdge::TopLeft},
      {3, H - 4, false, ResizeEdge::BottomLeft},
      {W - 1, H - 1, false, ResizeEdge::BottomRight},
      {6, 300, false, ResizeEdge::Left},
      {6.1f, 300, false, ResizeEdge::None},
      {600, 4, false, ResizeEdge::Top},
      {600, 4.1f, false, ResizeEdge::None},
      {600, H - 6, false, ResizeEdge::Bottom},
      {600, 300, false, ResizeEdge::None},
      {6.01f, 300, false, ResizeEdge::Left},        // rounded to 1/32 px first
      {-3, 300, false, ResizeEdge::None},           // outside the window
      {kNaN, 300, false, ResizeEdge::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resize_edge(c.x, c.y, W, H, c.maximized), c.edge) << c.x << "," << c.y;
  }
}

TEST(Overlay, TargetAndSteps) {
  struct Case {
    OverlayInputs inputs;
    float target;
  };
  // Without a connection in progress or established the overlay is fully shown. When connected it
  // returns only if the test camera is both active and stopping, and then follows the progress:
  // still 0 at 0.52, half at 0.745, full at 1.
  const Case cases[] = {
      {{StatusKind::Idle}, 1},
      {{StatusKind::Failed}, 1},
      {{StatusKind::Connected}, 0},
      {{StatusKind::Connecting}, 0},
      {{StatusKind::Connected, true, false, 0.9f}, 0},           // test camera running, not stopping
      {{StatusKind::Connected, true, true, 0.52f}, 0},
      {{StatusKind::Connected, true, true, 0.745f}, 0.5f},
      {{StatusKind::Connected, true, true, 1.0f}, 1},
      {{StatusKind::Connected, false, true, 0.9f}, 0},           // stopping without being active
      {{StatusKind::Connected, true, true, kNaN}, 1},            // a broken progress finishes the fade
  };
  for (const Case& c : cases) EXPECT_NEAR(overlay_target(c.inputs), c.target, 1e-5);

  struct Step {
    float from, target, dt, to;
  };
  // A full fade takes 0.42 s, so a step moves by dt / 0.42 with dt held between 0.001 and 0.05 s.
  // A NaN dt counts as the longest step, about 0.119, so the fade still moves on.
  const Step steps[] = {
      {1, 0, 0.016f, 1 - 0.016f / 0.42f},
      {0, 1, 0.5f, 0.05f / 0.42f},        // a long frame moves at most 0.05 s worth
      {0, 1, 0.0f, 0.001f / 0.42f},       // and a zero one at least 1 ms worth
      {0.99f, 1, 0.05f, 1},               // never past the target
      {0.01f, 0, 0.05f, 0},
      {0.5f, 0.5f, 0.05f, 0.5f},
      {0, 1, kNaN, 0.05f / 0.42f},
  };
  for (const Step& s : steps) EXPECT_NEAR(step_overlay(s.from, s.target, s.dt), s.to, 1e-6);
}

TEST(Repaint, IntervalPerState) {
  using std::chrono::milliseconds;
  struct Case {
    RepaintInputs inputs;
    milliseconds interval;
  };
  // Rows are decided in order of precedence: minimized first, then whatever is animating, then the
  // status. An overlay value within a few thousandths of 0 or 1 counts as settled, so 0.996 and
  // 0.004 fall back to the slower status interval.
  const Case cases[] = {
      {{StatusKind::Idle}, milliseconds(500)},
      {{StatusKind::Failed}, milliseconds(500)},
      {{StatusKind::Connecting, true, false, false, false, 0}, milliseconds(120)},
      {{StatusKind::Connected, true, false, false, false, 0}, milliseconds(33)},
      {{StatusKind::Connected, false, false, false, false, 0}, milliseconds(1000)},  // preview hidden
      {{StatusKind::Connected, true, true, false, false, 0}, milliseconds(1000)},    // minimized
      {{StatusKind::Connected, true, true, true, true, 0.5f}, milliseconds(1000)},   // minimized wins
      {{StatusKind::Connected, true, false, true, false, 0}, milliseconds(16)},      // focus marker
      {{StatusKind::Connected, true, false, false, true, 0}, milliseconds(16)},      // test camera stopping
      {{StatusKind::Idle, true, false, false, false, 0.5f}, milliseconds(16)},       // overlay fading
      {{StatusKind::Idle, true, false, false, false, 0.996f}, milliseconds(500)},
      {{StatusKind::Connected, true, false, false, false, 0.004f}, milliseconds(33)},
  };
  for (const Case& c : cases) EXPECT_EQ(repaint_interval(c.inputs), c.interval);
}

TEST(Tip, OpensOncePerNewSessionIdentity) {
  using A = TipTracker::Action;
  struct Step {
    StatusKind status;
    bool stopping;
    std::uint64_t identity;
    A action;
  };
  // The order of the rows matters, since each answer depends on the identity remembered from
  // earlier rows. Close is returned on Failed and again on the following Idle, so a caller must
  // accept a Close when nothing is open.
  const Step steps[] = {
      {StatusKind::Connecting, false, 0, A::None},
      {StatusKind::Connected, false, 1, A::Open},
      {StatusKind::Connected, false, 1, A::None},   // the same connection: shown once
      {StatusKind::Connected, false, 2, A::Open},   // a new identity opens it again
      {StatusKind::Connected, true, 2, A::Close},   // the test camera is stopping
      {StatusKind::Connected, false, 2, A::Open},   // forgotten, so it opens again
      {StatusKind::Connecting, false, 2, A::None},  // connecting changes nothing
      {StatusKind::Failed, false, 2, A::Close},
      {StatusKind::Idle, false, 0, A::Close},
      {StatusKind::Connected, false, 3, A::Open},
  };
  TipTracker tip;
  int index = 0;
  for (const Step& s : steps) EXPECT_EQ(tip.update(s.status, s.stopping, s.identity), s.action) << "step " << index++;
}

TEST(Minimize, TrimsOncePerMinimizedPeriod) {
  MinimizeTracker tracker;
  // Only the first minimized frame of a run trims. The restored frame 4 re-arms the tracker, so
  // frame 5 trims again and frame 6 does not.
  const bool minimized[] = {false, true, true, true, false, true, true};
  const bool trims[] = {false, true, false, false, false, true, false};
  for (std::size_t frame = 0; frame < std::size(minimized); ++frame) {
    EXPECT_EQ(tracker.update(minimized[frame]), trims[frame]) << "frame " << frame;
  }
}

TEST(Form, PortParsing) {
  struct Case {
    const char* text;
    std::uint16_t port;
  };
  for (const Case& c : {Case{"8080", 8080}, Case{"  8080  ", 8080}, Case{"+8080", 8080}, Case{" +8080\t", 8080},
                        Case{"-1", 7878}, Case{"65536", 7878}, Case{"65535", 65535}, Case{"80a", 7878},
                        Case{"", 7878}, Case{"+", 7878}, Case{"-", 7878}, Case{"++80", 7878}, Case{"8 080", 7878},
                        Case{"99999999999999999999", 7878}, Case{"0", 0}, Case{"007", 7}}) {
    EXPECT_EQ(parse_port(c.text), c.port) << '"' << c.text << '"';
  }
  // The phone browser's port falls back to its own default.
  EXPECT_EQ(parse_port(" 9443 ", kDefaultBrowserPort), 9443);
  for (const char* text : {"", "80a", "65536", "-1"}) EXPECT_EQ(parse_port(text, kDefaultBrowserPort), 8443) << text;
}

TEST(Form, FiveModeButtonsShareTheRow) {
  EXPECT_EQ(mode_button_width(436, 5), 80);  // the widest dialog: 5 x 80 + 4 x 8 = 432
  EXPECT_EQ(mode_button_width(332, 5), 60);  // the narrowest: exactly fits
  EXPECT_EQ(mode_button_width(300, 5), 60);  // never narrower than the labels
}

// Whole-pixel modules, at most 8 px, the quiet zone of 4 modules included.
TEST(Form, QrLayoutKeepsWholePixelModules) {
  struct Case {
    int modules;
    float max_side;
    QrLayout layout;
  };
  const Case cases[] = {
      {33, 240, {5, 205}},   // version 4 (an address with a LAN IPv4): 41 x 5
      {37, 240, {5, 225}},   // version 5
      {33, 164, {4, 164}},   // a low window: 41 x 4 exactly
      {33, 163.9f, {3, 123}},
      {21, 1000, {8, 232}},  // a short text never gets coarser than 8 px
      {33, 40, {0, 0}},      // does not fit
      {0, 240, {0, 0}},      // no code
  };
  for (const Case& c : cases) {
    const QrLayout got = qr_layout(c.modules, c.max_side);
    EXPECT_EQ(got.module_pixels, c.layout.module_pixels) << c.modules << " in " << c.max_side;
    EXPECT_EQ(got.side, c.layout.side) << c.modules << " in " << c.max_side;
  }
}

TEST(Form, WifiAddressKeepsANamedPort) {
  // A port typed into the address wins over the one passed in, which is added only when the text
  // has none.
  EXPECT_EQ(wifi_address("192.168.1.20:9000", 7878), "192.168.1.20:9000");
  EXPECT_EQ(wifi_address("192.168.1.20", 7878), "192.168.1.20:7878");
  // Blanks are trimmed before the port is joined on, otherwise one would end up inside the
  // address.
  EXPECT_EQ(wifi_address("  192.168.1.20 ", 8080), "192.168.1.20:8080");
}

TEST(Form, StartEnableRules) {
  struct Case {
    ConnectMode mode;
    FormTexts form;
    bool enabled;
  };
  const Case cases[] = {
      {ConnectMode::Wifi, {"192.168.0.100", "", "", ""}, true},
      {ConnectMode::Wifi, {"   ", "", "", ""}, false},
      {ConnectMode::Usb, {"", "", "", ""}, false},
      {ConnectMode::Usb, {"", "R58M", "", ""}, true},
      {ConnectMode::WifiServer, {"", "", "", ""}, true},
      {ConnectMode::Public, {"", "", "127.0.0.1:7890", ""}, false},   // no room code
      {ConnectMode::Public, {"", "", " ", "ABCD-EFGH"}, false},
      {ConnectMode::Public, {"", "", "127.0.0.1:7890", "ABCD-EFGH"}, true},
      {ConnectMode::Browser, {"", "", "", ""}, true},  // the server needs nothing typed
  };
  for (const Case& c : cases) EXPECT_EQ(start_enabled(c.mode, c.form), c.enabled) << static_cast<int>(c.mode);
}

TEST(StatusCard, ResolutionTexts) {
  struct Case {
    std::uint32_t width, height, rotation;
    const char* text;
    const char* detail;
  };
  // A rotation of 90 or 270 swaps width and height. The 4K label ignores orientation, and equal
  // sides, as in 0 by 0, fall on the landscape side.
  for (const Case& c : {Case{1080, 1920, 90, "1920 \u00D7 1080", "Landscape HD"},
                        Case{1080, 1920, 0, "1080 \u00D7 1920", "Portrait HD"},
                        Case{1080, 1920, 270, "1920 \u00D7 1080", "Landscape HD"},
                        Case{3840, 2160, 0, "3840 \u00D7 2160", "4K UHD"},
                        Case{3840, 2160, 90, "2160 \u00D7 3840", "4K UHD"},
                        Case{0, 0, 0, "0 \u00D7 0", "Landscape HD"}}) {
    // Both texts take the size after rotation, so a 1080 by 1920 picture turned by 90 is called
    // landscape.
    const DisplaySize shown = displayed_size(c.width, c.height, c.rotation);
    EXPECT_EQ(resolution_text(shown), c.text);
    EXPECT_EQ(resolution_detail(shown), c.detail);
  }
}

TEST(StatusCard, BitrateTexts) {
  struct Case {
    std::uint32_t kbps;
    const char* value;
    const char* detail;
  };
  // The value is kbps / 1000 rounded to two decimals, so 999 already reads 1.00 Mbps while the
  // detail keeps the exact count. The largest 32-bit input needs more than float precision: floats
  // near 4294967 are 0.5 apart and could not give .30.
  for (const Case& c : {Case{12345, "12.35 Mbps", "12,345 kbps"}, Case{0, "0.00 Mbps", "Idle"},
                        Case{999, "1.00 Mbps", "999 kbps"}, Case{1000, "1.00 Mbps", "1,000 kbps"},
                        Case{4294967295u, "4294967.30 Mbps", "4,294,967,295 kbps"}}) {
    EXPECT_EQ(bitrate_value_text(c.kbps), c.value);
    EXPECT_EQ(bitrate_detail_text(c.kbps), c.detail);
  }
}

TEST(StatusCard, LatencyTones) {
  // Each limit belongs to the worse tone: 25 is already Fair and 80 already Poor. The second
  // argument outranks the reading, so when it is false even 5 ms is Inactive.
  EXPECT_EQ(latency_tone(24.9f, true), LatencyTone::Good);
  EXPECT_EQ(latency_tone(25.0f, true), LatencyTone::Fair);
  EXPECT_EQ(latency_tone(79.9f, true), LatencyTone::Fair);
  EXPECT_EQ(latency_tone(80.0f, true), LatencyTone::Poor);
  EXPECT_EQ(latency_tone(kNaN, true), LatencyTone::Poor);
  EXPECT_EQ(latency_tone(std::nullopt, true), LatencyTone::Poor);  // unanswered Ping
  EXPECT_EQ(latency_tone(std::nullopt, false), LatencyTone::Inactive);
  EXPECT_EQ(latency_tone(5.0f, false), LatencyTone::Inactive);
}

// Ranges come from the phone: none of them may divide by zero, give NaN or
// hand std::clamp a low end above its high end.
TEST(Sliders, AnyPhoneRangeGivesFiniteValuesInsideIt) {
  struct Case {
    float low, high;
    bool linear_usable, log_usable;
  };
  // A usable range needs two finite, different ends, and a log scale also needs both above zero.
  // That is why 0 to 10 and -4 to 4 work only as linear ranges.
  const Case cases[] = {
      {1, 10, true, true},   {10, 1, true, true},      // reversed ends are swapped
      {5, 5, false, false},  {0, 10, true, false},     // min = max; min = 0 on a log scale
      {-4, 4, true, false},  {kNaN, 10, false, false}, {1, kInf, false, false}, {0, 0, false, false},
  };
  for (const Case& c : cases) {
    for (const bool logarithmic : {false, true}) {
      const SliderRange range = logarithmic ? log_range(c.low, c.high) : linear_range(c.low, c.high);
      EXPECT_EQ(range.usable, logarithmic ? c.log_usable : c.linear_usable) << c.low << ".." << c.high;
      // Holds for unusable ranges too. Since NaN would fail this comparison, a range built from a
      // NaN end must still store ordered numbers.
      EXPECT_LE(range.low, range.high);
      // Fractions beyond 0 to 1 and NaN must still land inside a usable range; an unusable one is
      // not held to a finite value here.
      for (const float fraction : {-1.0f, 0.0f, 0.25f, 1.0f, 2.0f, kNaN}) {
        const float value = logarithmic ? log_value(range, fraction) : linear_value(range, fraction);
        EXPECT_TRUE(std::isfinite(value) || !range.usable) << c.low << ".." << c.high << " at " << fraction;
        if (range.usable) {
          EXPECT_GE(value, range.low);
          EXPECT_LE(value, range.high);
        }
      }
      // The way back is stricter: even an unusable range must give a finite fraction from 0 to 1.
      // The values include -1 and 0, which have no logarithm, and a range of 5 to 5 has no width
      // to divide by.
      for (const float value : {-1.0f, 0.0f, 3.0f, 100.0f, kNaN, kInf}) {
        const float fraction = logarithmic ? log_fraction(range, value) : linear_fraction(range, value);
        EXPECT_TRUE(std::isfinite(fraction));
        EXPECT_GE(fraction, 0.0f);
        EXPECT_LE(fraction, 1.0f);
      }
    }
  }
  // The swapped ends give 1 + 0.5 * 9 = 5.5.
  EXPECT_FLOAT_EQ(linear_value(linear_range(10, 1), 0.5f), 5.5f);
  // Halfway on a log scale is the geometric mean, sqrt(1 * 100) = 10, where a linear scale would
  // give 50.5. The next check runs the same point backwards.
  EXPECT_NEAR(log_value(log_range(1, 100), 0.5f), 10.0f, 1e-4);
  EXPECT_NEAR(log_fraction(log_range(1, 100), 10.0f), 0.5f, 1e-6);
}

}  // namespace
}  // namespace quillonex::desktop::ui
