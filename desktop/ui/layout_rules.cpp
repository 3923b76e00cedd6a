#include "desktop/ui/layout_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace quillonex::desktop::ui {

// ---- layout ----------------------------------------------------------------------

float settings_panel_width(float window_width) {
  // The proportional part applies between about 1000 px (340) and 1365 px (464) of window width.
  return std::round(std::clamp(window_width * 0.34f, 340.0f, 464.0f));
}

std::vector<TabSpan> tab_spans(float strip_width) {
  constexpr float kInset = 3, kGap = 3;
  // A strip under 240 px is laid out as if it were 240, so its tabs reach past its right edge
  // instead of shrinking further.
  const float inner = std::max(strip_width, 240.0f) - 2 * kInset;
  const float tab = std::max((inner - 2 * kGap) / 3, 70.0f);
  std::vector<TabSpan> spans;
  for (int index = 0; index < 3; ++index) spans.push_back({kInset + static_cast<float>(index) * (tab + kGap), tab});
  // The last width is measured back from the inner edge, so rounding in the thirds leaves no
  // sliver. A 300 px strip has inner 294 and tabs of 96 at x 3, 102 and 201.
  spans.back().width = std::max(kInset + inner - spans.back().x, 0.0f);
  return spans;
}

// ---- window edges ----------------------------------------------------------------

ResizeEdge resize_edge(float x, float y, float width, float height, bool maximized) {
  if (maximized) return ResizeEdge::None;
  // Snapping absorbs tiny coordinate errors at the borders: -0.01 becomes 0 and still counts as
  // inside, and 6.01 becomes 6 and still hits the side band.
  const auto snap = [](float value) { return std::round(value * 32) / 32; };
  x = snap(x);
  y = snap(y);
  if (!(x >= 0 && y >= 0 && x <= width && y <= height)) return ResizeEdge::None;  // outside, or NaN
  constexpr float kSide = 6, kTop = 4;
  const bool left = x <= kSide, right = width - x <= kSide;
  const bool top = y <= kTop, bottom = height - y <= kSide;
  // Corners are where two bands overlap. Left is tested before right and top before bottom, which
  // settles windows so small that opposite bands meet.
  if (left) return top ? ResizeEdge::TopLeft : bottom ? ResizeEdge::BottomLeft : ResizeEdge::Left;
  if (right) return top ? ResizeEdge::TopRight : bottom ? ResizeEdge::BottomRight : ResizeEdge::Right;
  if (top) return ResizeEdge::Top;
  if (bottom) return ResizeEdge::Bottom;
  return ResizeEdge::None;
}

// ---- idle overlay ------------------------------------------------------------------

float overlay_target(const OverlayInputs& inputs) {
  if (!is_active(inputs.status)) return 1;
  if (inputs.test_camera_active && inputs.test_camera_stopping) {
    // A non-finite progress counts as finished, giving full opacity. The overlay stays clear up to
    // 0.52, is half opaque at 0.745 and full from 0.97.
    const float progress = std::isfinite(inputs.stop_progress) ? inputs.stop_progress : 1.0f;
    return std::clamp((progress - 0.52f) / 0.45f, 0.0f, 1.0f);
  }
  return 0;
}

float step_overlay(float opacity, float target, float dt) {
  if (!std::isfinite(dt)) dt = 0.05f;
  // A full fade takes about 0.42 s. Capping dt at 0.05 limits one frame to about 0.12 of opacity,
  // so a long stall doesn't make the overlay jump.
  const float step = std::clamp(dt, 0.001f, 0.05f) / 0.42f;
  if (opacity < target) return std::min(opacity + step, target);
  return std::max(opacity - step, target);
}

// ---- repaint ---------------------------------------------------------------------

std::chrono::milliseconds repaint_interval(const RepaintInputs& inputs) {
  using std::chrono::milliseconds;
  // Tested first, so a hidden preview or minimized window stays at the slow rate even while
  // something is animating.
  if (!inputs.preview_enabled || inputs.minimized) return milliseconds(1000);
  // Opacity within 0.005 of either end counts as settled, so only a fade in progress asks for the
  // 16 ms rate.
  if (inputs.focus_marker || inputs.test_camera_stopping ||
      (inputs.overlay_opacity > 0.005f && inputs.overlay_opacity < 0.995f)) {
    return milliseconds(16);
  }
  switch (inputs.status) {
    case StatusKind::Connected: return milliseconds(33);
    case StatusKind::Connecting: return milliseconds(120);
    case StatusKind::Idle:
    case StatusKind::Failed: break;
  }
  return milliseconds(500);
}

// ---- new-connection tip ------------------------------------------------------------

TipTracker::Action TipTracker::update(StatusKind status, bool test_camera_stopping, std::uint64_t session_identity) {
  // Close is returned on every such call, not just the first. Forgetting the identity lets the
  // same session open the tip again once it reconnects.
  if (test_camera_stopping || status == StatusKind::Idle || status == StatusKind::Failed) {
    identity_.reset();
    return Action::Close;
  }
  // An empty identity_ differs from any number, so the first connection opens the tip. Connecting
  // leaves identity_ alone, so dropping to Connecting and back with the same identity doesn't
  // reopen it.
  if (status == StatusKind::Connected && identity_ != session_identity) {
    identity_ = session_identity;
    return Action::Open;
  }
  return Action::None;
}

// ---- minimize ----------------------------------------------------------------------

bool MinimizeTracker::update(bool minimized) {
  // Leaving the minimized state rearms the tracker for the next period.
  if (!minimized) {
    handled_ = false;
    return false;
  }
  if (handled_) return false;
  handled_ = true;
  return true;
}

// ---- connection form -----------------------------------------------------------------

std::string_view trim(std::string_view text) {
  // The result is a view into the caller's text and must not outlive it.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

float mode_button_width(float available, int count) {
  return std::max(std::floor((available - 8.0f * static_cast<float>(count - 1)) / static_cast<float>(count)), 60.0f);
}

std::uint16_t parse_port(std::string_view text) { return parse_port(text, kDefaultStreamPort); }

std::uint16_t parse_port(std::string_view text, std::uint16_t fallback) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fallback;
  }
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc{} || end != text.data() + text.size()) return fallback;
  return port;
}

std::string wifi_address(std::string_view address, std::uint16_t port) {
  const std::string_view trimmed = trim(address);
  // Any colon marks the address as complete and the port argument is ignored: "phone:9000" stays
  // as it is, "phone" with 7878 becomes "phone:7878".
  if (trimmed.find(':') != std::string_view::npos) return std::string(trimmed);
  return std::string(trimmed) + ":" + std::to_string(port);
}

bool start_enabled(ConnectMode mode, const FormTexts& form) {
  switch (mode) {
    case ConnectMode::Wifi: return !trim(form.device_address).empty();
    case ConnectMode::Usb: return !form.usb_serial.empty();
    case ConnectMode::WifiServer: return true;
    case ConnectMode::Public: return !trim(form.relay_server).empty() && !trim(form.room_code).empty();
    case ConnectMode::Browser: return true;
  }
  return false;
}

// ---- the pairing QR code -------------------------------------------------------------

QrLayout qr_layout(int modules, float max_side) {
  if (modules <= 0) return {};
  const int with_quiet_zone = modules + 2 * kQrQuietModules;
  const int module_pixels = std::min(static_cast<int>(std::floor(max_side / static_cast<float>(with_quiet_zone))), 8);
  if (module_pixels < 1) return {};
  return {module_pixels, static_cast<float>(module_pixels * with_quiet_zone)};
}

// ---- status card -------------------------------------------------------------------

DisplaySize displayed_size(std::uint32_t width, std::uint32_t height, std::uint32_t rotation_deg) {
  // The remainder covers 90 and 270 as well as turns beyond 360, such as 450.
  if (rotation_deg % 180 == 90) return {height, width};
  return {width, height};
}

std::string resolution_text(DisplaySize size) {
  return std::to_string(size.width) + " \u00D7 " + std::to_string(size.height);
}

std::string_view resolution_detail(DisplaySize size) {
  // Height is tested before orientation, so 2160 x 3840 reads as 4K, not portrait. Equal sides
  // fall through to landscape.
  if (size.height >= 2160) return "4K UHD";
  if (size.width < size.height) return "Portrait HD";
  return "Landscape HD";
}

std::string group_thousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Working from the right keeps the remaining positions valid after each insert: 1234567 becomes
  // 1234,567, then 1,234,567. The index is signed because it starts at zero or below for three
  // digits or fewer.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

// Hundredths of a Mbps rounded half up in integers: 12345 kbps is 12.35,
// which a binary 12.345 printed with two decimals would not give.
std::string bitrate_value_text(std::uint32_t kbps) {
  // Widening before adding 5 prevents wraparound near the 32-bit maximum.
  const std::uint64_t hundredths = (std::uint64_t{kbps} + 5) / 10;
  char text[40];
  std::snprintf(text, sizeof text, "%llu.%02llu Mbps", static_cast<unsigned long long>(hundredths / 100),
                static_cast<unsigned long long>(hundredths % 100));
  return text;
}

std::string bitrate_detail_text(std::uint32_t kbps) {
  if (kbps == 0) return "Idle";
  return group_thousands(kbps) + " kbps";
}

LatencyTone latency_tone(std::optional<float> milliseconds, bool connected) {
  if (!connected) return LatencyTone::Inactive;
  if (!milliseconds) return LatencyTone::Poor;  // the phone has not answered
  // NaN fails both comparisons and ends up as Poor.
  if (*milliseconds < 25) return LatencyTone::Good;
  if (*milliseconds < 80) return LatencyTone::Fair;
  return LatencyTone::Poor;
}

// ---- sliders ---------------------------------------------------------------------------

SliderRange linear_range(float low, float high) {
  if (!std::isfinite(low) || !std::isfinite(high)) return {};
  if (low > high) std::swap(low, high);
  // Equal ends give an unusable range that still keeps its low end, which the value functions then
  // return.
  return {low, high, high > low};
}

SliderRange log_range(float low, float high) {
  SliderRange range = linear_range(low, high);
  if (range.low <= 0) range.usable = false;  // no logarithm of 0 or below
  return range;
}

float linear_fraction(const SliderRange& range, float value) {
  if (!range.usable || !std::isfinite(value)) return 0;
  // usable implies high > low, so the divisor is not zero; values outside the range stick to the
  // nearest end.
  return std::clamp((value - range.low) / (range.high - range.low), 0.0f, 1.0f);
}

float log_fraction(const SliderRange& range, float value) {
  if (!range.usable || !std::isfinite(value) || value <= 0) return 0;
  // Equal ratios take equal distances: on 100..10000, the value 1000 sits at 0.5.
  const float low = std::log(range.low), high = std::log(range.high);
  return std::clamp((std::log(value) - low) / (high - low), 0.0f, 1.0f);
}

float linear_value(const SliderRange& range, float fraction) {
  if (!range.usable) return range.low;
  if (!std::isfinite(fraction)) fraction = 0;
  fraction = std::clamp(fraction, 0.0f, 1.0f);
  // The outer clamp keeps floating-point rounding from producing a value just outside the range.
  return std::clamp(range.low + fraction * (range.high - range.low), range.low, range.high);
}

float log_value(const SliderRange& range, float fraction) {
  if (!range.usable) return range.low;
  if (!std::isfinite(fraction)) fraction = 0;
  fraction = std::clamp(fraction, 0.0f, 1.0f);
  const float low = std::log(range.low), high = std::log(range.high);
  // exp(log(high)) need not give back high exactly, hence the clamp. On 100..6400, fraction 0.5
  // gives about 800.
  return std::clamp(std::exp(low + fraction * (high - low)), range.low, range.high);
}

}  // namespace quillonex::desktop::ui
