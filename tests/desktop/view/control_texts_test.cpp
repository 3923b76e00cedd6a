/*
 * Checks the wording and number formats of the control panels and the toolbar by comparing whole
 * strings, so spacing and units count too.
 */
#include "desktop/view/control_texts.h"

#include <string>

#include <gtest/gtest.h>

namespace quillonex::desktop::view {
namespace {

TEST(ControlTexts, ValueLines) {
  // A requested bitrate of 8000 wins over the measured one, which is shown only when the request
  // is 0. Most slider values are shown as whole numbers: 3199.7 reads 3200.
  const std::pair<std::string, std::string> cases[] = {
      {live_bitrate_text(8000, 12345), "Live Bitrate: 8.00 Mbps"},
      {live_bitrate_text(0, 12345), "Live Bitrate: 12.35 Mbps"},  // measured while nothing was requested
      {live_bitrate_text(0, 0), "Live Bitrate: 0.00 Mbps"},
      {flash_strength_text(2.6f, 5), "Flash Strength: 3 / 5"},
      {iso_text(3199.7f), "ISO: 3200"},
      {shutter_line("1/60s"), "Shutter: 1/60s"},
      {ev_text(-2), "EV Compensation: -2"},
      {kelvin_text(5600.4f), "Kelvin: 5600 K"},
      {focus_distance_text(2.25f, 0.5f), "Distance: 2.2 D  |  Lens: 0.5 D"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// In compact form the rotate button keeps its angle, while flash and snapshot lose their text
// entirely.
TEST(ControlTexts, ToolbarLabelsAndCompactIcons) {
  ActiveCameraState mirror;
  mirror.rotation_deg = 270;
  EXPECT_EQ(rotate_label(mirror, false), "Rot 270°");
  EXPECT_EQ(rotate_label(mirror, true), "270°");
  EXPECT_EQ(flash_label(mirror, false), "Flash");
  mirror.torch_enabled = true;
  EXPECT_EQ(flash_label(mirror, false), "Flash On");
  EXPECT_EQ(flash_label(mirror, true), "");
  EXPECT_EQ(snapshot_label(false), "Snapshot");
  EXPECT_EQ(snapshot_label(true), "");
}

}  // namespace
}  // namespace quillonex::desktop::view
