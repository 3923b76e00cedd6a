#include "desktop/publish/snapshot.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "desktop/publish/frame_publisher.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"

namespace quillonex::desktop {
namespace {

namespace fs = std::filesystem;
using Pixels = std::vector<std::uint8_t>;

constexpr std::uint64_t kSecond = 1'700'000'000;

// A smooth picture with edges, the kind a camera sends: a JPEG of it at
// quality 75 stays well above 30 dB, so a lower figure means a real fault.
Pixels scene(std::uint32_t width, std::uint32_t height, int tag) {
  Pixels pixels(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
      const bool square = x > width / 4 && x < width / 2 && y > height / 3 && y < 2 * height / 3;
      p[0] = static_cast<std::uint8_t>(square ? 230 : (x * 255) / width);
      p[1] = static_cast<std::uint8_t>((y * 255) / height);
      p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + y + tag * 37) / 23.0));
      p[3] = static_cast<std::uint8_t>(tag);  // alpha must not matter
    }
  }
  return pixels;
}

Pixels read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Pixels(std::istreambuf_iterator<char>(in), {});
}

struct Decoded {
  int width = 0;
  int height = 0;
  int subsampling = -1;
  Pixels rgb;
};

Decoded decode(const Pixels& jpeg) {
  Decoded out;
  tjhandle handle = tjInitDecompress();
  int colorspace = 0;
  if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &out.width, &out.height, &out.subsampling, &colorspace) ==
      0) {
    out.rgb.resize(std::size_t(out.width) * out.height * 3);
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0) != 0) {
      out.rgb.clear();
    }
  }
  tjDestroy(handle);
  return out;
}

double psnr_db(const Pixels& rgba, const Pixels& rgb) {
  double squared = 0;
  const std::size_t pixels = rgb.size() / 3;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      const double d = double(rgba[i * 4 + c]) - double(rgb[i * 3 + c]);
      squared += d * d;
    }
  }
  const double mse = squared / double(pixels * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The first luminance quantization table (DQT marker, 8-bit entries), in zigzag order.
std::vector<int> luminance_table(const Pixels& jpeg) {
  for (std::size_t i = 2; i + 5 + 64 <= jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB && (jpeg[i + 4] & 0x0F) == 0) {
      return std::vector<int>(jpeg.begin() + long(i) + 5, jpeg.begin() + long(i) + 5 + 64);
    }
  }
  return {};
}

bool has_marker(const Pixels& jpeg, std::uint8_t marker) {
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return true;
  }
  return false;
}

// A temporary profile folder and a section name of this test only.
class SnapshotTest : public ::testing::Test {
 protected:
  SnapshotTest() {
    char pattern[] = "/tmp/quillonex_snapshot_XXXXXX";
    profile_ = ::mkdtemp(pattern);
    names_.section = "QuillonexTest_Snapshot_" + std::to_string(::getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
    names_.event = names_.section + "_event";
    remove_names();
  }
  ~SnapshotTest() override {
    remove_names();
    std::error_code ignored;
    fs::remove_all(profile_, ignored);
  }
  void remove_names() {
    platform::SharedMemory::remove(names_.section);
    platform::NamedEvent::remove(names_.event);
  }

  SnapshotOutcome save(RgbaView fallback, std::uint64_t second = kSecond) {
    if (!snapshotter_) snapshotter_.emplace(names_.section);
    return snapshotter_->save(fallback, SnapshotTarget{profile_, second});
  }
  fs::path folder() const { return profile_ / "Pictures" / "Harbinova"; }
  fs::path file(std::uint64_t second = kSecond) const { return folder() / snapshot_file_name(second); }
  std::vector<fs::path> folder_entries() const {
    std::vector<fs::path> entries;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder(), ignored)) entries.push_back(entry.path().filename());
    return entries;
  }

  fs::path profile_;
  SharedFrameNames names_;
  std::optional<Snapshotter> snapshotter_;  // made once the names are known
};

TEST_F(SnapshotTest, SavesThePublishedPictureAsBaselineQuality75Jpeg) {
  const Pixels published = scene(320, 240, 1);
  const Pixels preview = scene(160, 120, 2);
  FramePublisher publisher = FramePublisher::open(names_);
  ASSERT_TRUE(publisher.available()) << publisher.error();
  ASSERT_TRUE(publisher.publish(RgbaView{published, 320, 240}, 0, false, false, 30, 1));

  const SnapshotOutcome outcome = save(RgbaView{preview, 160, 120});
  EXPECT_EQ(outcome.notice, "Saved Harbinova_1700000000.jpg");
  ASSERT_TRUE(outcome.saved);
  EXPECT_EQ(*outcome.saved, file());

  const Pixels jpeg = read_file(file());
  const Decoded decoded = decode(jpeg);
  ASSERT_EQ(decoded.width, 320);  // the section's picture, not the preview
  ASSERT_EQ(decoded.height, 240);
  EXPECT_EQ(decoded.subsampling, TJSAMP_420);
  ASSERT_FALSE(decoded.rgb.empty());
  EXPECT_GE(psnr_db(published, decoded.rgb), 30.0);
  EXPECT_TRUE(has_marker(jpeg, 0xC0)) << "baseline frame header";
  EXPECT_FALSE(has_marker(jpeg, 0xC2)) << "progressive frame header";
  // The standard luminance table scaled for quality 75 (factor 50 %): 16 11 12 14 12 10 16 14 ...
  const std::vector<int> table = luminance_table(jpeg);
  ASSERT_EQ(table.size(), 64u);
  EXPECT_EQ(std::vector<int>(table.begin(), table.begin() + 8), (std::vector<int>{8, 6, 6, 7, 6, 5, 8, 7}));
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{snapshot_file_name(kSecond)}) << "no temporary file left";
}

// With the virtual camera output off the section holds no picture (or does
// not exist); the window's last preview pixels are saved instead.
TEST_F(SnapshotTest, FallsBackToThePreviewWhenTheSectionHasNoPicture) {
  const Pixels preview = scene(160, 120, 3);
  for (const bool section_exists : {false, true}) {
    std::optional<FramePublisher> publisher;
    if (section_exists) {
      publisher.emplace(FramePublisher::open(names_));
      const Pixels published = scene(320, 240, 4);
      ASSERT_TRUE(publisher->publish(RgbaView{published, 320, 240}, 0, false, false, 30, 1));
      publisher->clear();
    }
    const SnapshotOutcome outcome = save(RgbaView{preview, 160, 120});
    EXPECT_EQ(outcome.notice, "Saved Harbinova_1700000000.jpg") << "section exists: " << section_exists;
    const Decoded decoded = decode(read_file(file()));
    EXPECT_EQ(decoded.width, 160);
    EXPECT_EQ(decoded.height, 120);
    EXPECT_GE(psnr_db(preview, decoded.rgb), 30.0);
  }
}

TEST_F(SnapshotTest, SavingTwiceInOneSecondReplacesTheFile) {
  const Pixels first = scene(64, 48, 5);
  const Pixels second = scene(96, 64, 6);
  EXPECT_EQ(save(RgbaView{first, 64, 48}).notice, "Saved Harbinova_1700000000.jpg");
  snapshotter_->release_memory();  // the next snapshot starts from fresh buffers
  EXPECT_EQ(save(RgbaView{second, 96, 64}).notice, "Saved Harbinova_1700000000.jpg");
  EXPECT_EQ(decode(read_file(file())).width, 96);
  EXPECT_EQ(folder_entries().size(), 1u);
}

// Every failure is one notice; none of them touches a snapshot already saved
// under the same name.
TEST_F(SnapshotTest, FailuresAreNoticesAndKeepTheExistingFile) {
  const Pixels small = scene(8, 4, 7);
  const std::string separator(1, fs::path::preferred_separator);
  struct Case {
    const char* what;
    RgbaView fallback;
    void (*arrange)(const fs::path& profile);
    std::string notice_prefix;
  };
  const auto nothing = [](const fs::path&) {};
  const Case cases[] = {
      {"no picture anywhere", RgbaView{}, nothing, "No camera frame available to save yet"},
      {"no pixels but a size", RgbaView{{}, 8, 4}, nothing, "No camera frame available to save yet"},
      {"pixels shorter than the size", RgbaView{std::span(small).first(8 * 4 * 4 - 1), 8, 4}, nothing,
       "Invalid video frame dimensions"},
      {"size overflows", RgbaView{small, 0xFFFFFFFFu, 0xFFFFFFFFu}, nothing, "Invalid video frame dimensions"},
      {"zero width", RgbaView{small, 0, 4}, nothing,
       "Failed to save JPG snapshot: image dimensions 0x4 are outside 1..65535"},
      {"too wide for JPEG", RgbaView{small, 65536, 0}, nothing,
       "Failed to save JPG snapshot: image dimensions 65536x0 are outside 1..65535"},
      {"Pictures is a file", RgbaView{small, 8, 4},
       [](const fs::path& profile) {
         fs::remove_all(profile / "Pictures");
         std::ofstream(profile / "Pictures") << "x";
       },
       "Failed to create Pictures" + separator + "Harbinova: "},
      {"temporary name taken by a folder", RgbaView{small, 8, 4},
       [](const fs::path& profile) {
         fs::create_directories(profile / "Pictures" / "Harbinova" / "Harbinova_1700000000.jpg.tmp");
       },
       "Failed to save JPG snapshot: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(profile_);
    fs::create_directories(folder());
    std::ofstream(file()) << "an earlier snapshot";
    c.arrange(profile_);

    const SnapshotOutcome outcome = save(c.fallback);
    EXPECT_EQ(outcome.notice.rfind(c.notice_prefix, 0), 0u) << outcome.notice;
    if (c.notice_prefix.ends_with(": ")) {
      EXPECT_GT(outcome.notice.size(), c.notice_prefix.size()) << "a reason follows";
    }
    EXPECT_FALSE(outcome.saved);
    if (fs::is_directory(folder())) {
      const Pixels kept = read_file(file());
      EXPECT_EQ(std::string(kept.begin(), kept.end()), "an earlier snapshot");
    }
  }
}

TEST(SnapshotTarget, ProfileFolderFromHomeOrTheCurrentFolder) {
  const char* saved = std::getenv("HOME");
  const std::string home = saved ? saved : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(snapshot_target_now().profile_folder, fs::path("/home/someone"));
  EXPECT_EQ(snapshot_folder(snapshot_target_now().profile_folder), fs::path("/home/someone/Pictures/Harbinova"));
  ::setenv("HOME", "", 1);
  EXPECT_EQ(snapshot_target_now().profile_folder, fs::path("."));
  ::unsetenv("HOME");
  EXPECT_EQ(snapshot_target_now().profile_folder, fs::path("."));
  EXPECT_GT(snapshot_target_now().unix_seconds, kSecond);
  if (saved) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace quillonex::desktop
