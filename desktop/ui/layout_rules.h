// The window's rules that are plain arithmetic or plain decisions, kept apart
// from drawing so they can be checked without a window: panel and tab sizes,
// the resize edges, the idle overlay fade, repaint intervals, the
// new-connection tip, minimize trimming, port parsing, the Start enable rules
// and the slider mapping that no phone-sent range can break. Pure functions
// and small value types; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillonex::desktop::ui {

enum class StatusKind { Idle, Connecting, Connected, Failed };

inline bool is_active(StatusKind kind) { return kind == StatusKind::Connecting || kind == StatusKind::Connected; }

// ---- layout ----------------------------------------------------------------------

inline constexpr float kTopBarHeight = 54;
inline constexpr float kCaptionButtonWidth = 48;

// 34 % of the window width, clamped to 340..464 and rounded.
float settings_panel_width(float window_width);

// Left edge and width of each of the three tabs inside a strip `strip_width`
// wide (3 px inset, 3 px gaps, the last tab reaching the inner right edge).
struct TabSpan {
  float x = 0;
  float width = 0;
};
std::vector<TabSpan> tab_spans(float strip_width);

// ---- window edges ----------------------------------------------------------------

enum class ResizeEdge { None, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

// Which edge the pointer at (x, y) inside a window width x height would
// resize; none when maximized. Coordinates are rounded to 1/32 px first.
ResizeEdge resize_edge(float x, float y, float width, float height, bool maximized);

// ---- idle overlay ------------------------------------------------------------------

struct OverlayInputs {
  StatusKind status = StatusKind::Idle;
  bool test_camera_active = false;
  bool test_camera_stopping = false;
  float stop_progress = 0;
};
float overlay_target(const OverlayInputs& inputs);
// One frame's move of `opacity` toward `target` after `dt` seconds.
float step_overlay(float opacity, float target, float dt);

// ---- repaint ---------------------------------------------------------------------

struct RepaintInputs {
  StatusKind status = StatusKind::Idle;
  bool preview_enabled = true;
  bool minimized = false;
  bool focus_marker = false;
  bool test_camera_stopping = false;
  float overlay_opacity = 1;
};
std::chrono::milliseconds repaint_interval(const RepaintInputs& inputs);

// ---- new-connection tip ------------------------------------------------------------

// Remembers the session identity last seen connected, to open the tip once per
// new connection.
class TipTracker {
 public:
  enum class Action { None, Open, Close };
  Action update(StatusKind status, bool test_camera_stopping, std::uint64_t session_identity);
  std::optional<std::uint64_t> identity() const { return identity_; }

 private:
  std::optional<std::uint64_t> identity_;
};

// ---- minimize ----------------------------------------------------------------------

// True on the first frame of each minimized period.
class MinimizeTracker {
 public:
  bool update(bool minimized);
  bool handled() const { return handled_; }

 private:
  bool handled_ = false;
};

// ---- connection form -----------------------------------------------------------------

enum class ConnectMode { Wifi = 0, Usb = 1, WifiServer = 2, Public = 3, Browser = 4 };
inline constexpr int kConnectModeCount = 5;

inline constexpr std::uint16_t kDefaultStreamPort = 7878;
// The phone browser's page and secure WebSocket (a port apart from the
// stream's, so both servers can run on one PC).
inline constexpr std::uint16_t kDefaultBrowserPort = 8443;

// Width of each of `count` mode buttons in a row `available` wide with 8 px
// gaps: max(floor((available - 8 (count - 1)) / count), 60).
float mode_button_width(float available, int count);

std::string_view trim(std::string_view text);
// The trimmed text as a decimal u16 with an optional leading "+"; anything
// else (empty, a lone sign, "-", other characters, above 65535) gives 7878.
std::uint16_t parse_port(std::string_view text);
// The same with another port for what does not parse.
std::uint16_t parse_port(std::string_view text, std::uint16_t fallback);
// The trimmed address unchanged when it names a port, else address:port.
std::string wifi_address(std::string_view address, std::uint16_t port);

struct FormTexts {
  std::string device_address;
  std::string usb_serial;
  std::string relay_server;
  std::string room_code;
};
bool start_enabled(ConnectMode mode, const FormTexts& form);

// ---- the pairing QR code -------------------------------------------------------------

// A QR code drawn with whole-pixel modules (no blurred edges for a phone's
// camera to misread) and a light quiet zone of kQrQuietModules around it.
inline constexpr int kQrQuietModules = 4;
struct QrLayout {
  int module_pixels = 0;  // 0: the code does not fit at all
  float side = 0;         // the whole light square, quiet zone included
};
// The largest module size (at most 8 px) that keeps a code of `modules` per
// side plus its quiet zone within `max_side`.
QrLayout qr_layout(int modules, float max_side);

// ---- status card -------------------------------------------------------------------

// Displayed size: swapped for a quarter turn.
struct DisplaySize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
DisplaySize displayed_size(std::uint32_t width, std::uint32_t height, std::uint32_t rotation_deg);
std::string resolution_text(DisplaySize size);
std::string_view resolution_detail(DisplaySize size);
// 12345 -> "12,345".
std::string group_thousands(std::uint64_t value);
// "12.35 Mbps" and "12,345 kbps" / "Idle".
std::string bitrate_value_text(std::uint32_t kbps);
std::string bitrate_detail_text(std::uint32_t kbps);
enum class LatencyTone { Good, Fair, Poor, Inactive };
LatencyTone latency_tone(std::optional<float> milliseconds, bool connected);

// ---- sliders fed by phone-sent ranges ----------------------------------------------------

// A range a slider can use whatever the phone sent: NaN and infinite ends are
// dropped, reversed ends swapped, and a log scale needs a positive low end.
struct SliderRange {
  float low = 0;
  float high = 1;
  bool usable = false;  // false: draw the slider disabled, send nothing
};
SliderRange linear_range(float low, float high);
SliderRange log_range(float low, float high);
// Position 0..1 of `value` on the range (0 for an unusable or empty range).
float linear_fraction(const SliderRange& range, float value);
float log_fraction(const SliderRange& range, float value);
// The value at position `fraction` (clamped to 0..1).
float linear_value(const SliderRange& range, float fraction);
float log_value(const SliderRange& range, float fraction);

}  // namespace quillonex::desktop::ui
