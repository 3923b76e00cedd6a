// The application object in a toolkit context without a display: the real
// layout code runs every frame against a recording session port and window
// host, and the tests press the widgets where the layout drew them.
#include "desktop/ui/desktop_app.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "desktop/ui/theme.h"

namespace quillonex::desktop::ui {
namespace {

using desktop::SessionState;

// ---- fixtures ------------------------------------------------------------------------

class RecordingPort final : public SessionPort {
 public:
  void start_session(desktop::ConnectRequest request) override {
    started.push_back(std::move(request));
    running = true;
  }
  void stop_session() override {
    ++stops;
    running = false;
    state_.with_lock([](SessionState& state) { state.reset(); });
  }
  bool send_command(CameraCommand command) override {
    if (!running) return false;
    sent.push_back(std::move(command));
    return true;
  }
  bool begin_test_camera_stop() override { return false; }
  bool task_finished() const override { return task_ended; }
  desktop::SharedSessionState& state() override { return state_; }
  desktop::SessionCells& cells() override { return cells_; }

  std::vector<desktop::ConnectRequest> started;
  std::vector<CameraCommand> sent;
  int stops = 0;
  bool running = false;
  bool task_ended = false;  // the task behind the record has ended

 private:
  desktop::SharedSessionState state_;
  desktop::SessionCells cells_;
};

class RecordingHost final : public WindowHost {
 public:
  bool maximized() const override { return is_maximized; }
  std::optional<bool> minimized() const override { return is_minimized; }
  void minimize() override { ++minimize_calls; }
  void toggle_maximize() override { ++maximize_toggles; }
  void close() override { ++close_calls; }
  void begin_move() override { ++moves; }
  void begin_resize(ResizeEdge edge) override { resizes.push_back(edge); }
  void repaint_after(std::chrono::milliseconds delay) override { next_repaint = delay; }
  void request_repaint() override { ++repaint_requests; }
  ImTextureID create_texture(const std::uint8_t*, int width, int height) override {
    ++creates;
    created_sizes.emplace_back(width, height);
    last_size = {width, height};
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(++next_texture));
  }
  void replace_texture(ImTextureID, const std::uint8_t*, int width, int height) override {
    ++replaces;
    last_size = {width, height};
  }
  void free_texture(ImTextureID) override { ++frees; }

  bool is_maximized = false;
  bool is_minimized = false;
  int minimize_calls = 0, maximize_toggles = 0, close_calls = 0, moves = 0;
  std::vector<ResizeEdge> resizes;
  std::chrono::milliseconds next_repaint{0};
  int repaint_requests = 0;
  int creates = 0, replaces = 0, frees = 0;
  std::uintptr_t next_texture = 0;
  std::pair<int, int> last_size;
  std::vector<std::pair<int, int>> created_sizes;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 740);
    io.DeltaTime = 1.0f / 60;
    apply_theme(ImGui::GetStyle());
    Kit kit(load_fonts(io));
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

    AppServices services;
    services.session = &port;
    services.host = &host;
    services.local_lan_ip = [this] { return lan_ip; };
    services.generate_room_code = [this] { return "ROOM-" + std::to_string(++room_codes); };
    services.trim_working_set = [this] { ++trims; };
    // Answers at once, unless a test holds the answer back in `usb_answer`.
    services.list_usb_phones = [this] {
      ++usb_listings;
      usb_answer = std::promise<UsbListing>();
      auto future = usb_answer.get_future();
      if (!hold_usb_answer) answer_usb_listing();
      return future;
    };
    services.remove_usb_forward = [this](const std::string& serial, std::uint16_t port_number) {
      removed_forwards.emplace_back(serial, port_number);
    };
    services.list_discovered = [this] { return found; };
    // Snapshots go to a folder of this test; no shared section has this name,
    // so they save the last preview picture.
    profile = std::filesystem::temp_directory_path() /
              ("quillonex_app_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    services.snapshot_section = "Quillonex_AppTest_NoSection_" + std::to_string(::getpid());
    services.snapshot_target = [this] { return desktop::SnapshotTarget{profile, 1'700'000'123}; };
    app = std::make_unique<DesktopApp>(std::move(services), std::move(kit));
    app->kit().note_items_into(&rects);
    frame();
  }
  void TearDown() override {
    app.reset();
    ImGui::DestroyContext(context_);
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
  }

  void frame() {
    ImGui::NewFrame();
    app->frame();
    ImGui::Render();
  }
  void frames(int count) {
    for (int index = 0; index < count; ++index) frame();
  }
  // Presses and releases the primary button in the middle of `key`'s widget.
  void click(const std::string& key) {
    ASSERT_TRUE(rects.count(key)) << "no widget " << key << " in the last frame";
    const ImVec4 r = rects.at(key);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((r.x + r.z) / 2, (r.y + r.w) / 2);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    io.MousePos = ImVec2(640, 700);  // away, so nothing stays hovered
    frames(2);
  }
  void set_state(const std::function<void(SessionState&)>& change) { port.state().with_lock(change); }
  // A new picture in the preview slot with its sequence, as a batch stores them.
  void publish_preview(std::uint64_t sequence, desktop::PreviewPicture preview) {
    port.state().with_lock_and_preview([&](SessionState& state, std::optional<desktop::PreviewPicture>& slot) {
      state.frame_sequence = sequence;
      slot = std::move(preview);
    });
  }
  void connect(std::uint64_t identity, std::string path = "WI-FI LAN") {
    set_state([&](SessionState& state) {
      state.status = desktop::StatusConnected{"Phone", path, true};
      state.session_identity = identity;
    });
  }
  void answer_usb_listing() {
    if (usb_error.empty()) {
      usb_answer.set_value(usb_phones);
    } else {
      usb_answer.set_value(unexpected(usb_error));
    }
  }
  // Starts a listing and lets the frame loop take its answer.
  void refresh_usb() {
    app->refresh_usb_phones();
    frame();
  }
  static desktop::PreviewPicture picture(std::uint32_t width, std::uint32_t height) {
    return {ByteVector(std::size_t{width} * height * 4, 0x80), width, height};
  }

  ImGuiContext* context_ = nullptr;
  RecordingPort port;
  RecordingHost host;
  ItemRects rects;
  std::optional<std::string> lan_ip = std::string("192.168.1.50");
  int room_codes = 0;
  int trims = 0;
  std::string usb_error;
  std::vector<UsbPhoneEntry> usb_phones;
  bool hold_usb_answer = false;
  std::promise<UsbListing> usb_answer;
  int usb_listings = 0;
  std::vector<std::pair<std::string, std::uint16_t>> removed_forwards;
  std::vector<FoundPhone> found;
  std::filesystem::path profile;
  std::unique_ptr<DesktopApp> app;
};

// ---- start-up and the top bar -----------------------------------------------------------

TEST_F(AppTest, StartsWithTheFormDefaults) {
  EXPECT_EQ(app->form().device_address, "192.168.0.100");
  EXPECT_EQ(app->form().port, "7878");
  EXPECT_EQ(app->form().relay_server, "127.0.0.1:7890");
  EXPECT_EQ(app->form().room_code, "ROOM-1");
  EXPECT_EQ(app->form().pc_address, "192.168.1.50");
  EXPECT_EQ(app->form().usb_status, "No USB phone detected (enable USB Debugging)");
  EXPECT_EQ(app->selected_tab(), 0);
  for (int section = 0; section < static_cast<int>(Section::kCount); ++section) {
    EXPECT_FALSE(app->section_open(static_cast<Section>(section)));
  }
  EXPECT_EQ(host.next_repaint, std::chrono::milliseconds(500));  // idle
}

TEST_F(AppTest, TopBarGeometryFollowsTheBarAndCaptionButtons) {
  const ImVec4 close = rects.at("##close"), maximize = rects.at("##maximize"), minimize = rects.at("##minimize");
  EXPECT_FLOAT_EQ(close.z, 1280);
  EXPECT_FLOAT_EQ(close.z - close.x, 48);
  EXPECT_FLOAT_EQ(close.w - close.y, 54);
  EXPECT_FLOAT_EQ(maximize.z, close.x);
  EXPECT_FLOAT_EQ(minimize.z, maximize.x);
  const ImVec4 connect = rects.at("##connect"), test_camera = rects.at("##test-camera");
  EXPECT_FLOAT_EQ(connect.z - connect.x, 116);
  EXPECT_FLOAT_EQ(connect.w - connect.y, 34);
  EXPECT_FLOAT_EQ(test_camera.z - test_camera.x, 140);
  EXPECT_FLOAT_EQ(test_camera.x - connect.z, 10);
  const ImVec4 tab = rects.at("Camera");
  EXPECT_FLOAT_EQ(tab.x, 1280 - 435 + 14 + 3);  // the panel is 435 px wide at 1280
}

TEST_F(AppTest, CaptionButtonsAskTheWindowSystem) {
  click("##minimize");
  click("##maximize");
  click("##close");
  EXPECT_EQ(host.minimize_calls, 1);
  EXPECT_EQ(host.maximize_toggles, 1);
  EXPECT_EQ(host.close_calls, 1);
}

TEST_F(AppTest, TitleAreaMovesOnDragAndMaximizesOnDoubleClick) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(60, 27);
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MousePos = ImVec2(90, 30);
  frames(2);
  io.MouseDown[0] = false;
  frame();
  EXPECT_EQ(host.moves, 1);  // once per drag, not per frame
  EXPECT_EQ(host.maximize_toggles, 0);

  io.MousePos = ImVec2(900, 27);  // the free width before the caption buttons
  for (int press = 0; press < 2; ++press) {
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }
  EXPECT_EQ(host.maximize_toggles, 1);
  EXPECT_EQ(host.moves, 1);
}

TEST_F(AppTest, EdgesSetTheCursorAndStartAResizeUnlessMaximized) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(1280 - 5, 3);
  frame();
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_ResizeNESW);
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  ASSERT_EQ(host.resizes.size(), 1u);
  EXPECT_EQ(host.resizes[0], ResizeEdge::TopRight);

  host.is_maximized = true;
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  EXPECT_EQ(host.resizes.size(), 1u);
}

// ---- the Connect dialog --------------------------------------------------------------------

TEST_F(AppTest, ConnectTogglesTheDialogAndStartsWifiWithThePortAppended) {
  click("##connect");
  ASSERT_TRUE(app->connect_dialog_open());
  app->form().device_address = " 127.0.0.1 ";
  app->form().port = " +9000 ";
  frame();
  click("##start");
  ASSERT_EQ(port.started.size(), 1u);
  const auto* wifi = std::get_if<desktop::WifiConnect>(&port.started[0].kind);
  ASSERT_NE(wifi, nullptr);
  EXPECT_EQ(wifi->address, "127.0.0.1:9000");
  EXPECT_EQ(wifi->passphrase, "");
  EXPECT_TRUE(wifi->wants_encryption);
  EXPECT_EQ(port.started[0].options.requested_fps, 30u);
  EXPECT_TRUE(port.started[0].options.stream_video);
  EXPECT_TRUE(port.started[0].options.stream_audio);

  click("##connect");
  EXPECT_FALSE(app->connect_dialog_open());
}

TEST_F(AppTest, StartFollowsTheEnableRuleOfEachMode) {
  click("##connect");
  app->form().device_address = "   ";
  frame();
  click("##start");
  EXPECT_TRUE(port.started.empty());  // Wi-Fi without an address

  click("USB");
  click("##start");
  EXPECT_TRUE(port.started.empty());  // USB without a phone

  click("Public");
  app->form().room_code = "  ";
  frame();
  click("##start");
  EXPECT_TRUE(port.started.empty());  // Public without a room code

  click("##random");
  EXPECT_EQ(app->form().room_code, "ROOM-2");
  app->form().room_code = " abcd-efgh ";
  app->form().passphrase = " secret ";
  frame();
  click("##start");
  ASSERT_EQ(port.started.size(), 1u);
  const auto* relay = std::get_if<desktop::PublicConnect>(&port.started[0].kind);
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(relay->room_code, "ABCD-EFGH");
  EXPECT_EQ(relay->relay_server, "127.0.0.1:7890");
  EXPECT_EQ(relay->passphrase, " secret ");  // as typed

  click("Wi-Fi S");
  lan_ip.reset();
  app->form().port = "80a";
  frame();
  click("##start");
  ASSERT_EQ(port.started.size(), 2u);
  const auto* server = std::get_if<desktop::WifiServerConnect>(&port.started[1].kind);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->port, 7878);
  EXPECT_EQ(app->form().pc_address, "127.0.0.1");  // re-detected, none found
}

TEST_F(AppTest, UsbListKeepsTheSelectionAndStopRemovesTheForward) {
  usb_phones = {{"A1", "Pixel"}, {"B2", "Galaxy"}};
  refresh_usb();
  EXPECT_EQ(app->form().usb_serial, "A1");
  EXPECT_EQ(app->form().usb_status, "2 USB phone(s) ready");
  app->form().usb_serial = "B2";
  refresh_usb();
  EXPECT_EQ(app->form().usb_serial, "B2");  // still listed
  usb_phones = {{"A1", "Pixel"}};
  refresh_usb();
  EXPECT_EQ(app->form().usb_serial, "A1");  // gone: the first listed
  usb_phones.clear();
  refresh_usb();
  EXPECT_EQ(app->form().usb_serial, "");
  EXPECT_EQ(app->form().usb_status, "No USB phone detected");
  usb_error = "adb not found";
  refresh_usb();
  EXPECT_EQ(app->form().usb_status, "adb not found");

  usb_error.clear();
  usb_phones = {{"A1", "Pixel"}};
  click("##connect");
  click("USB");
  click("##usb-refresh");
  app->form().port = "5555";
  frame();
  click("##start");
  ASSERT_EQ(port.started.size(), 1u);
  const auto* usb = std::get_if<desktop::UsbConnect>(&port.started[0].kind);
  ASSERT_NE(usb, nullptr);
  EXPECT_EQ(usb->device_serial, "A1");
  EXPECT_EQ(usb->local_port, 5555);
  EXPECT_EQ(usb->phone_port, 5555);
  set_state([](SessionState& state) { state.status = desktop::StatusConnecting{"Connecting via USB (ADB A1)..."}; });
  frame();
  click("##stop");
  EXPECT_EQ(port.stops, 1);
  ASSERT_EQ(removed_forwards.size(), 1u);
  EXPECT_EQ(removed_forwards[0], std::make_pair(std::string("A1"), std::uint16_t{5555}));
}

// The tool may take seconds: frames go on meanwhile, the status says a
// listing is under way, and Refresh does not start a second one.
TEST_F(AppTest, UsbListingNeverHoldsUpAFrame) {
  usb_phones = {{"A1", "Pixel"}};
  refresh_usb();
  hold_usb_answer = true;
  click("##connect");
  click("USB");
  click("##usb-refresh");
  EXPECT_TRUE(app->usb_listing_pending());
  EXPECT_EQ(app->form().usb_status, "Looking for USB phones...");
  EXPECT_EQ(app->form().usb_serial, "A1");  // the old list stays until the answer
  const int listings = usb_listings;
  click("##usb-refresh");
  EXPECT_EQ(usb_listings, listings);

  usb_phones.clear();
  answer_usb_listing();
  frame();
  EXPECT_FALSE(app->usb_listing_pending());
  EXPECT_EQ(app->form().usb_status, "No USB phone detected");
  EXPECT_EQ(app->form().usb_serial, "");
  click("##usb-refresh");
  EXPECT_EQ(usb_listings, listings + 1);
}

TEST_F(AppTest, FoundPhonesAndScanFillTheForm) {
  found = {{"Pixel 8", "192.168.1.77", 7900}, {"Other", "192.168.1.78", 7878}};
  click("##connect");
  frame();
  click("##scan");
  EXPECT_EQ(app->form().device_address, "192.168.1.77");
  EXPECT_EQ(app->form().port, "7900");
  found.clear();
  app->form().device_address = "10.0.0.2";
  frame();
  click("##scan");
  EXPECT_EQ(app->form().device_address, "10.0.0.2");  // an empty list changes nothing
}

// ---- the phone browser ------------------------------------------------------------------

// A running server's pairing as the session publishes it.
std::shared_ptr<const desktop::BrowserPairing> pairing(std::string usb_serial = "") {
  auto made = std::make_shared<desktop::BrowserPairing>();
  const std::string token(32, 'a');
  made->address = desktop::browser_address("192.168.1.50", 8443, token);
  made->local_address = desktop::browser_local_address(8443, token);
  made->port = 8443;
  made->fingerprint_sha256 = "AB:CD";
  made->qr = *desktop::make_qr_code(made->address);
  made->usb_serial = std::move(usb_serial);
  if (!made->usb_serial.empty()) made->local_qr = *desktop::make_qr_code(made->local_address);
  return made;
}

TEST_F(AppTest, PhoneBrowserStartsTheServerShowsItsPairingAndStopsIt) {
  click("##connect");
  click("Browser");
  ASSERT_TRUE(rects.count("##start"));
  EXPECT_FALSE(rects.count("##pairing-qr"));
  app->form().browser_port = " 9443 ";
  frame();
  click("##start");
  ASSERT_EQ(port.started.size(), 1u);
  const auto* browser = std::get_if<desktop::BrowserConnect>(&port.started[0].kind);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->port, 9443);
  EXPECT_EQ(browser->usb_serial, "");  // the LAN address alone

  set_state([](SessionState& state) {
    state.status = desktop::StatusConnecting{"Waiting for the phone's browser\u2026"};
    state.browser_pairing = pairing();
  });
  frames(2);  // the dialog fits itself to the new rows in a frame
  // The code of a LAN address (33 modules) in a 740 px window: 5 px modules.
  ASSERT_TRUE(rects.count("##pairing-qr"));
  const ImVec4 qr = rects.at("##pairing-qr");
  EXPECT_EQ(qr.z - qr.x, 205);
  EXPECT_EQ(qr.w - qr.y, 205);
  EXPECT_EQ(qr.x, std::floor(qr.x));  // whole pixels
  EXPECT_TRUE(rects.count("##copy-address"));
  EXPECT_FALSE(rects.count("##start"));  // a new start would void the code being scanned
  click("##stop-server");
  EXPECT_EQ(port.stops, 1);
  EXPECT_TRUE(removed_forwards.empty());
  EXPECT_TRUE(rects.count("##start"));
  EXPECT_FALSE(rects.count("##pairing-qr"));

  // A port that does not parse serves on the browser's own default.
  app->form().browser_port = "80a";
  frame();
  click("##start");
  ASSERT_EQ(port.started.size(), 2u);
  EXPECT_EQ(std::get<desktop::BrowserConnect>(port.started[1].kind).port, 8443);
}

TEST_F(AppTest, UsbOffersThePhonesBrowserWhereAPhoneIsListed) {
  const std::string offer = "Phone's browser, no app (adb reverse)";
  click("##connect");
  click("USB");
  EXPECT_FALSE(rects.count(offer));  // no phone listed
  usb_phones = {{"A1", "Pixel"}};
  click("##usb-refresh");
  ASSERT_TRUE(rects.count(offer));
  EXPECT_TRUE(rects.count("##port"));
  click(offer);
  EXPECT_TRUE(app->form().usb_browser);
  EXPECT_FALSE(rects.count("##port"));  // the page's port instead of the stream's
  ASSERT_TRUE(rects.count("##browser-port"));
  click("##start");
  ASSERT_EQ(port.started.size(), 1u);
  const auto* browser = std::get_if<desktop::BrowserConnect>(&port.started[0].kind);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->port, 8443);
  EXPECT_EQ(browser->usb_serial, "A1");

  // Which pairing each mode shows: its own only.
  struct Case {
    const char* what;
    ConnectMode mode;
    bool usb_browser;
    std::string pairing_serial;
    bool shown;
  };
  const Case cases[] = {
      {"USB, the page reversed to the phone", ConnectMode::Usb, true, "A1", true},
      {"USB, a LAN-only server", ConnectMode::Usb, true, "", false},
      {"USB with the app", ConnectMode::Usb, false, "A1", false},
      {"Phone Browser, a server that also reverses", ConnectMode::Browser, false, "A1", true},
      {"Wi-Fi", ConnectMode::Wifi, false, "A1", false},
  };
  for (const Case& c : cases) {
    app->form().mode = c.mode;
    app->form().usb_browser = c.usb_browser;
    set_state([&](SessionState& state) {
      state.status = desktop::StatusConnecting{"Waiting for the phone's browser\u2026"};
      state.browser_pairing = pairing(c.pairing_serial);
    });
    frames(2);
    EXPECT_EQ(rects.count("##pairing-qr"), c.shown ? 1u : 0u) << c.what;
    EXPECT_EQ(rects.count("##stop-server"), c.shown ? 1u : 0u) << c.what;
  }

  app->form().mode = ConnectMode::Usb;
  app->form().usb_browser = true;
  frames(2);
  click("##stop-server");
  EXPECT_EQ(port.stops, 1);
  EXPECT_TRUE(removed_forwards.empty());  // the session's lease removes the reverse
}

// ---- Test Camera, Stop and the tip -----------------------------------------------------------

TEST_F(AppTest, TestCameraStartsItsRequestAndStopReplacesItWhileActive) {
  click("##test-camera");
  ASSERT_EQ(port.started.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<desktop::TestCameraConnect>(port.started[0].kind));
  set_state([](SessionState& state) { state.set_failed("Test camera is not available in this build"); });
  frames(2);
  EXPECT_TRUE(rects.count("##test-camera"));  // failed is not active
  EXPECT_FALSE(rects.count("##stop"));

  connect(1, "TEST CAMERA");
  set_state([](SessionState& state) { state.test_camera_active = true; });
  frames(2);
  ASSERT_TRUE(rects.count("##stop"));
  set_state([](SessionState& state) { state.test_camera_stopping = true; });
  frames(2);
  EXPECT_TRUE(rects.count("##test-camera"));  // while stopping, Test Camera is back
  set_state([](SessionState& state) { state.test_camera_stopping = false; });
  frames(2);
  click("##close-tip");  // the modal tip of the new connection holds the clicks until closed
  click("##stop");
  EXPECT_EQ(port.stops, 1);
}

TEST_F(AppTest, PerformanceTipOpensOncePerSessionIdentity) {
  click("##connect");
  connect(7);
  frames(3);
  EXPECT_TRUE(app->performance_tip_open());
  EXPECT_FALSE(app->connect_dialog_open());  // a connection closes the dialog
  click("##close-tip");
  EXPECT_FALSE(app->performance_tip_open());
  frames(3);
  EXPECT_FALSE(app->performance_tip_open());  // same identity: not again

  connect(8);
  frames(3);
  ASSERT_TRUE(app->performance_tip_open());
  click("##hide-and-minimize");
  EXPECT_FALSE(app->performance_tip_open());
  EXPECT_FALSE(app->preview_enabled());
  EXPECT_FALSE(port.cells().preview_enabled.load());
  EXPECT_EQ(host.minimize_calls, 1);
  EXPECT_EQ(host.next_repaint, std::chrono::milliseconds(1000));
}

// ---- frame loop ---------------------------------------------------------------------------

TEST_F(AppTest, UploadsOncePerSequenceAndRetriesAnEmptySlotOnce) {
  connect(1);
  publish_preview(1, picture(640, 360));
  const int idle_picture = 1;  // created with the application
  frame();
  EXPECT_EQ(host.creates, idle_picture + 1);
  EXPECT_EQ(app->last_shown_sequence(), 1u);
  EXPECT_EQ(host.next_repaint, std::chrono::milliseconds(16));  // the overlay is still fading out
  frames(3);
  EXPECT_EQ(host.creates + host.replaces, idle_picture + 1);  // same sequence: no upload

  publish_preview(2, picture(960, 540));
  frame();
  EXPECT_EQ(host.replaces, 1);
  EXPECT_EQ(host.last_size, std::make_pair(960, 540));

  // The sequence moves on without a picture (none was built for it): one
  // repaint to look again, not one per frame.
  const int before = host.repaint_requests;
  set_state([](SessionState& state) { state.frame_sequence = 3; });
  frames(10);
  EXPECT_EQ(host.repaint_requests - before, 1);
  publish_preview(4, picture(960, 540));
  frame();
  EXPECT_EQ(host.replaces, 2);
  EXPECT_EQ(app->last_shown_sequence(), 4u);

  frames(40);  // the overlay has faded out
  EXPECT_EQ(host.next_repaint, std::chrono::milliseconds(33));

  // Stop: the texture goes and the slot is emptied.
  set_state([](SessionState& state) { state.reset(); });
  frame();
  EXPECT_FALSE(app->has_live_texture());
  EXPECT_EQ(host.frees, 1);
  EXPECT_EQ(app->last_shown_sequence(), 0u);
}

TEST_F(AppTest, HidingThePreviewFreesTheTextureAndSlowsRepaints) {
  connect(1);
  publish_preview(1, picture(64, 36));
  frame();
  ASSERT_TRUE(app->has_live_texture());
  frames(2);  // the tip sizes itself on its first frame and shows on the second
  click("##close-tip");
  click("Status");
  ASSERT_TRUE(app->section_open(Section::Status));
  const int trims_before = trims;
  click("##preview");
  EXPECT_FALSE(app->preview_enabled());
  EXPECT_FALSE(port.cells().preview_enabled.load());
  EXPECT_FALSE(app->has_live_texture());
  EXPECT_EQ(trims - trims_before, 1);
  publish_preview(2, picture(64, 36));
  frames(3);
  EXPECT_FALSE(app->has_live_texture());
  EXPECT_EQ(host.next_repaint, std::chrono::milliseconds(1000));
  click("##preview");  // Show Preview
  frame();
  EXPECT_TRUE(app->has_live_texture());
}

TEST_F(AppTest, MinimizingFreesTheTextureAndTrimsOncePerPeriod) {
  connect(1);
  publish_preview(1, picture(64, 36));
  frame();
  const int trims_before = trims;
  host.is_minimized = true;
  frames(5);
  EXPECT_TRUE(port.cells().window_minimized.load());
  EXPECT_FALSE(app->has_live_texture());
  EXPECT_EQ(trims - trims_before, 1);
  EXPECT_EQ(host.next_repaint, std::chrono::milliseconds(1000));
  host.is_minimized = false;
  frame();
  EXPECT_FALSE(port.cells().window_minimized.load());
  host.is_minimized = true;
  frames(2);
  EXPECT_EQ(trims - trims_before, 2);
}

TEST_F(AppTest, TrimsOnceTwoAndAHalfSecondsAfterStart) {
  const int before = trims;
  frames(2);
  EXPECT_EQ(trims, before);
  app->set_start_instant(std::chrono::steady_clock::now() - std::chrono::seconds(3));
  frames(3);
  EXPECT_EQ(trims - before, 1);
}

// ---- commands and output sections ----------------------------------------------------------

TEST_F(AppTest, SendCommandActsLocallyMirrorsAndQueues) {
  app->send_command(SetBitrate{8000});  // no session: dropped, but mirrored
  EXPECT_TRUE(port.sent.empty());
  EXPECT_EQ(port.cells().requested_bitrate_kbps.load(), 8000u);
  port.state().with_lock([](SessionState& state) { EXPECT_EQ(state.camera_state.bitrate_kbps, 8000u); });

  port.running = true;
  app->send_command(SetTransform{90, true, false});
  app->send_command(SetZoom{std::numeric_limits<float>::quiet_NaN()});
  app->send_command(TapToFocus{0.5f, std::numeric_limits<float>::infinity()});
  app->send_command(SetZoom{2.5f});
  ASSERT_EQ(port.sent.size(), 2u);  // the NaN and infinite ones never go out
  EXPECT_EQ(std::get<SetTransform>(port.sent[0]).rotation_deg, 90);
  port.state().with_lock([](SessionState& state) {
    EXPECT_EQ(state.camera_state.rotation_deg, 90);
    EXPECT_TRUE(state.camera_state.mirror_horizontal);
    EXPECT_FLOAT_EQ(state.camera_state.zoom_ratio, 2.5f);
  });
}

TEST_F(AppTest, OutputSectionsDriveTheCellsAndTheMicrophoneCommand) {
  click("Output");
  EXPECT_EQ(app->selected_tab(), 2);
  click("Virtual Camera");
  click("Audio Output");
  ASSERT_TRUE(rects.count("##enable-output"));
  click("##enable-output");
  EXPECT_FALSE(port.cells().virtual_camera_output.load());

  connect(1);
  port.running = true;
  frames(3);
  click("##close-tip");
  click("##microphone");  // the mirror says audio off: the toggle turns it on
  ASSERT_EQ(port.sent.size(), 1u);
  EXPECT_TRUE(std::get<SetAudioEnabled>(port.sent[0]).enabled);
  port.state().with_lock([](SessionState& state) { EXPECT_TRUE(state.camera_state.audio_enabled); });
}

TEST_F(AppTest, StatusCardFitsItsRowsAndNoticesAStopFromTheSession) {
  click("Status");
  const ImVec4 hide = rects.at("##preview");
  const ImVec4 header = rects.at("Status");
  EXPECT_FLOAT_EQ(hide.w - hide.y, 34);
  EXPECT_GE(hide.y, header.w + 172);  // below the 172 px card
}

// The decoder's mean time stands at the right of the card's title row while
// a phone's pictures are decoded, and not otherwise.
TEST_F(AppTest, StatusCardShowsTheDecodeTimeWhileDecoding) {
  click("Status");
  EXPECT_FALSE(rects.count("##decode-time"));  // idle
  connect(1);
  set_state([](SessionState& state) { state.statistics.decode_ms = 4.25f; });
  frames(2);
  ASSERT_TRUE(rects.count("##decode-time"));
  const ImVec4 time = rects.at("##decode-time");
  const ImVec4 card = rects.at("##status-card");
  EXPECT_GT(time.y, card.y);
  EXPECT_LT(time.w, card.y + 40);  // in the title row, above the card's rule
  EXPECT_LT(time.z, card.z);       // at its right end, inside the card
  EXPECT_GT(time.x, (card.x + card.z) / 2);
  set_state([](SessionState& state) { state.statistics.decode_ms = 0; });  // the test camera decodes nothing
  frames(2);
  EXPECT_FALSE(rects.count("##decode-time"));
}

// A task that ended while the record still says Connecting or Connected
// (an ending that wrote nothing) shows as Failed; other records stay.
TEST_F(AppTest, AnEndedTaskNeverLeavesAStaleActiveStatus) {
  struct Case {
    const char* name;
    desktop::SessionStatus status;
    bool task_ended;
    desktop::SessionStatus shown;
  };
  const Case cases[] = {
      {"connected, task running", desktop::StatusConnected{"Phone", "WI-FI LAN", true}, false,
       desktop::StatusConnected{"Phone", "WI-FI LAN", true}},
      {"connected, task ended", desktop::StatusConnected{"Phone", "WI-FI LAN", true}, true,
       desktop::StatusFailed{"Session ended unexpectedly"}},
      {"connecting, task ended", desktop::StatusConnecting{"Connecting to 1.2.3.4:7878..."}, true,
       desktop::StatusFailed{"Session ended unexpectedly"}},
      {"failed, task ended", desktop::StatusFailed{"Connection lost: connection closed"}, true,
       desktop::StatusFailed{"Connection lost: connection closed"}},
      {"idle, task ended", desktop::StatusIdle{}, true, desktop::StatusIdle{}},
  };
  for (const Case& c : cases) {
    set_state([&](SessionState& state) { state.status = c.status; });
    port.task_ended = c.task_ended;
    frame();
    const SessionState shown = port.state().snapshot();
    EXPECT_EQ(shown.status, c.shown) << c.name;
    if (!(c.shown == c.status)) {  // written by the window: the detail says it too
      EXPECT_EQ(shown.status_detail, std::get<desktop::StatusFailed>(c.shown).message) << c.name;
    }
  }
}

// ---- camera controls, preview and toolbar ----------------------------------------------

// A phone with two lenses: the back one with manual limits and profiles, the
// front one fixed-focus without profiles.
DeviceCapabilities two_lens_phone() {
  CameraLensInfo back;
  back.camera_id = "0";
  back.label = "Back Camera";
  back.iso_min = 100;
  back.iso_max = 3200;
  back.ev_min = -12;
  back.ev_max = 12;
  back.min_focus_distance_diopters = 10;
  back.max_torch_strength = 5;
  back.supported_profiles = {{1920, 1080, 60, false}, {1280, 720, 120, false}, {1280, 720, 240, true}};
  CameraLensInfo front;
  front.camera_id = "1";
  front.label = "Front Camera";
  front.facing = LensFacing::Front;
  DeviceCapabilities capabilities;
  capabilities.device_name = "Phone";
  capabilities.supported_codecs = {VideoCodec::H264, VideoCodec::Mjpeg};
  capabilities.cameras = {back, front};
  return capabilities;
}

ActiveCameraState back_camera_state() {
  ActiveCameraState state;
  state.camera_id = "0";
  state.width = 1920;
  state.height = 1080;
  state.fps = 30;
  state.bitrate_kbps = 6000;
  state.zoom_ratio = 1.0f;
  state.manual_kelvin = 5000;
  state.manual_iso = 6400;                 // above the lens's 3200
  state.manual_exposure_ns = 200'000'000;  // 200 ms: more than the shutter slider's 100 ms
  return state;
}

class CameraTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    connect(1);
    port.running = true;
    set_state([](SessionState& state) {
      state.capabilities = two_lens_phone();
      state.camera_state = back_camera_state();
    });
    frames(3);
    click("##close-tip");
  }
  // Opens `section` of `tab` (closed ones only).
  void open(const char* tab, Section section, const char* title) {
    click(tab);
    if (!app->section_open(section)) click(title);
  }
  void close(Section section, const char* title) {
    if (app->section_open(section)) click(title);
  }
  // Whether the last frame filled part of `key`'s widget with `fill`.
  bool filled_with(const std::string& key, ImU32 fill) {
    const ImVec4 r = rects.at(key);
    const ImDrawData* data = ImGui::GetDrawData();
    for (int list = 0; list < data->CmdListsCount; ++list) {
      for (const ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer) {
        if (vertex.col == fill && vertex.pos.x >= r.x - 1 && vertex.pos.x <= r.z + 1 && vertex.pos.y >= r.y - 1 &&
            vertex.pos.y <= r.w + 1) {
          return true;
        }
      }
    }
    return false;
  }
  // Presses `key`'s slider at `from` (0..1 along its track), drags to `to`
  // over a few frames and releases.
  void drag(const std::string& key, float from, float to) {
    ASSERT_TRUE(rects.count(key)) << "no slider " << key;
    const ImVec4 r = rects.at(key);
    const auto at = [&](float t) { return ImVec2(r.x + 9 + t * (r.z - r.x - 18), (r.y + r.w) / 2); };
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at(from);
    frame();
    io.MouseDown[0] = true;
    frame();
    for (int step = 1; step <= 4; ++step) {
      io.MousePos = at(from + (to - from) * static_cast<float>(step) / 4);
      frame();
    }
    io.MouseDown[0] = false;
    frame();
    io.MousePos = ImVec2(640, 700);
    frames(2);
  }
  ActiveCameraState mirror() {
    return port.state().with_lock([](SessionState& state) { return state.camera_state; });
  }
};

// Each control sends exactly its command, and the very next frame shows the
// value it asked for (the mirror), before the phone answers.
TEST_F(CameraTest, EveryControlSendsItsCommandAndShowsTheMirrorAtOnce) {
  struct Case {
    const char* tab;  // nullptr: the toolbar
    Section section;
    const char* title;
    const char* widget;
    CameraCommand expected;
    ImU32 fill_after;  // the widget's fill on the next frame; 0: not checked
  };
  const ImU32 active_lens = rgb(0x2B1214);
  const Case cases[] = {
      {"Camera", Section::Lenses, "Lenses", "##lens-1", SwitchCamera{"1", std::nullopt}, active_lens},
      {"Camera", Section::Lenses, "Lenses", "##switch-lens", SwitchCamera{"1", std::nullopt}, 0},
      // No bitrate requested yet: the rule's figure for 1080p (6000) at 60 fps x 1.65, at 24 fps x 0.85.
      {"Camera", Section::StreamBitrate, "Stream & Bitrate", "##fps-60",
       SetStreamProfile{1920, 1080, 60, VideoCodec::H264, 9900}, color::kAccent},
      {"Camera", Section::StreamBitrate, "Stream & Bitrate", "##fps-24",
       SetStreamProfile{1920, 1080, 24, VideoCodec::H264, 5100}, color::kAccent},
      {"Camera", Section::StreamBitrate, "Stream & Bitrate", "##codec-MJPEG",
       SetStreamProfile{1920, 1080, 30, VideoCodec::Mjpeg, 6000}, color::kAccent},
      {"Camera", Section::StreamBitrate, "Stream & Bitrate", "##bitrate-2.5M", SetBitrate{2500}, color::kAccent},
      {"Camera", Section::Stabilization, "Stabilization & Viewfinder", "##stabilization-Hybrid",
       SetStabilization{StabilizationMode::Hybrid}, color::kAccent},
      {"Camera", Section::Stabilization, "Stabilization & Viewfinder", "##hdr", SetHdr{true}, color::kAccent},
      {"Optics", Section::FocusDistance, "Focus Distance", "##focus-Infinity", SetFocusMode{FocusMode::Infinity},
       color::kAccent},
      {"Optics", Section::Exposure, "Exposure", "##exposure-Manual", SetExposureMode{ExposureMode::Manual},
       color::kAccent},
      {"Optics", Section::Exposure, "Exposure", "##ae-lock", SetAeLock{true}, color::kAccent},
      {"Optics", Section::WhiteBalance, "White Balance", "##wb-Tungsten",
       SetWhiteBalance{WhiteBalanceMode::Incandescent, 5000}, color::kAccent},
      {nullptr, Section::kCount, "", "##zoom-in", SetZoom{1.5f}, 0},
      {nullptr, Section::kCount, "", "##zoom-out", SetZoom{0.5f}, 0},
      {nullptr, Section::kCount, "", "##flash", SetTorch{true, 2}, color::kAmber},
      {nullptr, Section::kCount, "", "##flip", SetTransform{0, true, false}, color::kAccent},
      {nullptr, Section::kCount, "", "##rotate", SetTransform{90, false, false}, 0},
      {nullptr, Section::kCount, "", "##auto-focus", TapToFocus{0.5f, 0.5f}, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.widget);
    set_state([](SessionState& state) { state.camera_state = back_camera_state(); });
    if (test.tab) open(test.tab, test.section, test.title);
    frame();
    port.sent.clear();
    click(test.widget);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0], test.expected) << command_json_text(port.sent[0]).value();
    if (test.fill_after != 0) {
      EXPECT_TRUE(filled_with(test.widget, test.fill_after));
    }
    if (test.tab) close(test.section, test.title);
  }
  EXPECT_TRUE(app->focus_marker_showing());  // AF marks the centre
}

TEST_F(CameraTest, ResolutionListComesFromTheLensAndKeepsTheFrameRate) {
  open("Camera", Section::StreamBitrate, "Stream & Bitrate");
  click("##resolution");
  // 1280 x 720 listed once, with its highest rate up to 120 (the 240 fps mode is left out).
  ASSERT_TRUE(rects.count("1280 × 720  (HW max 120 fps)"));
  port.sent.clear();
  click("1280 × 720  (HW max 120 fps)");
  ASSERT_EQ(port.sent.size(), 1u);
  EXPECT_EQ(port.sent[0], CameraCommand(SetStreamProfile{1280, 720, 30, VideoCodec::H264, 4000}));
  EXPECT_EQ(mirror().width, 1280u);

  // Once a bitrate was asked for, profile changes keep it.
  click("##bitrate-12M");
  port.sent.clear();
  click("##fps-120");
  ASSERT_EQ(port.sent.size(), 1u);
  EXPECT_EQ(port.sent[0], CameraCommand(SetStreamProfile{1280, 720, 120, VideoCodec::H264, 12000}));
}

TEST_F(CameraTest, SlidersSendOnClickAndOnReleaseWithinTheirRanges) {
  open("Camera", Section::StreamBitrate, "Stream & Bitrate");
  port.sent.clear();
  drag("##bitrate", 0.2f, 1.0f);  // a drag ends at the top of the log scale
  ASSERT_FALSE(port.sent.empty());
  EXPECT_EQ(port.sent.back(), CameraCommand(SetBitrate{50000}));
  EXPECT_EQ(port.cells().requested_bitrate_kbps.load(), 50000u);
  port.sent.clear();
  drag("##bitrate", 0.0f, 0.0f);  // a click at the left end
  ASSERT_EQ(port.sent.size(), 1u);
  EXPECT_EQ(port.sent[0], CameraCommand(SetBitrate{250}));
  close(Section::StreamBitrate, "Stream & Bitrate");

  // Manual exposure with the mirror outside the lens's ranges (ISO 6400 on a
  // 100..3200 lens, a 200 ms shutter on a 100 ms slider): showing them clamped
  // sends nothing; moving the ISO slider sends both values from inside the ranges.
  set_state([](SessionState& state) { state.camera_state.exposure_mode = ExposureMode::Manual; });
  open("Optics", Section::Exposure, "Exposure");
  frames(3);
  port.sent.clear();
  frames(3);
  EXPECT_TRUE(port.sent.empty());
  drag("##iso", 1.0f, 0.0f);
  ASSERT_FALSE(port.sent.empty());
  EXPECT_EQ(port.sent.back(), CameraCommand(SetManualExposure{100, 100'000'000}));

  // Manual focus on the back lens: the slider spans 0..10 diopters.
  set_state([](SessionState& state) { state.camera_state.focus_mode = FocusMode::Manual; });
  open("Optics", Section::FocusDistance, "Focus Distance");
  port.sent.clear();
  drag("##focus-distance", 0.5f, 1.0f);
  ASSERT_FALSE(port.sent.empty());
  EXPECT_EQ(port.sent.back(), CameraCommand(SetManualFocus{10.0f}));
}

TEST_F(CameraTest, FixedFocusShowsNoSliderAndAnEmptyLensListDisablesSwitchLens) {
  set_state([](SessionState& state) {
    state.camera_state.camera_id = "1";  // the fixed-focus front lens
    state.camera_state.focus_mode = FocusMode::Manual;
  });
  open("Optics", Section::FocusDistance, "Focus Distance");
  EXPECT_FALSE(rects.count("##focus-distance"));

  set_state([](SessionState& state) { state.capabilities->cameras.clear(); });
  open("Camera", Section::Lenses, "Lenses");
  port.sent.clear();
  click("##switch-lens");
  EXPECT_TRUE(port.sent.empty());
}

// Ranges a phone may send: reversed, empty, a log range from 0. Every slider
// stays drawable and every command it sends is a finite number inside the range.
TEST_F(CameraTest, BrokenPhoneRangesNeverReachACommand) {
  set_state([](SessionState& state) {
    CameraLensInfo& lens = state.capabilities->cameras[0];
    lens.iso_min = 0;
    lens.iso_max = 0;
    lens.ev_min = 4;
    lens.ev_max = -4;
    lens.max_torch_strength = 0;
    state.camera_state.exposure_mode = ExposureMode::Manual;
    state.camera_state.torch_enabled = true;
  });
  open("Optics", Section::Exposure, "Exposure");
  port.sent.clear();
  drag("##iso", 0.0f, 1.0f);
  drag("##shutter", 0.0f, 1.0f);
  for (const CameraCommand& command : port.sent) {
    const auto& exposure = std::get<SetManualExposure>(command);
    EXPECT_EQ(exposure.iso, 0u);  // the one-point range 0..0
    EXPECT_GE(exposure.exposure_time_ns, 125'000u);
    EXPECT_LE(exposure.exposure_time_ns, 100'000'000u);
  }
  set_state([](SessionState& state) { state.camera_state.exposure_mode = ExposureMode::Auto; });
  frame();
  port.sent.clear();
  drag("##ev", 0.0f, 1.0f);
  ASSERT_FALSE(port.sent.empty());
  EXPECT_EQ(port.sent.back(), CameraCommand(SetExposureCompensation{4}));  // -4..4 taken in order

  open("Camera", Section::Stabilization, "Stabilization & Viewfinder");
  port.sent.clear();
  drag("##flash-strength", 0.0f, 1.0f);  // maximum 0 counts as 1: nothing to change
  for (const CameraCommand& command : port.sent) {
    EXPECT_EQ(std::get<SetTorch>(command).strength, 1u);
  }
}

// The click is taken back through the placement and the desktop's own
// turn: the phone gets the point in its unturned picture.
TEST_F(CameraTest, TapToFocusSendsThePointOfThePhonesPicture) {
  struct Case {
    std::uint16_t rotation;
    bool mirror;
    ImVec2 at;  // 0..1 of the drawn picture
    TapToFocus expected;
  };
  const Case cases[] = {
      {0, false, {0.5f, 0.5f}, {0.5f, 0.5f}},
      {0, false, {0.25f, 0.75f}, {0.25f, 0.75f}},
      {90, false, {0.25f, 0.75f}, {0.75f, 0.75f}},
      {0, true, {0.25f, 0.75f}, {0.75f, 0.75f}},
      {270, false, {0.25f, 0.75f}, {0.25f, 0.25f}},
  };
  std::uint64_t sequence = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.rotation);
    set_state([&](SessionState& state) {
      state.camera_state.rotation_deg = test.rotation;
      state.camera_state.mirror_horizontal = test.mirror;
    });
    publish_preview(++sequence, test.rotation % 180 == 0 ? picture(640, 360) : picture(360, 640));
    frames(2);
    const ImVec4 drawn = rects.at("##picture");
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(drawn.x + test.at.x * (drawn.z - drawn.x), drawn.y + test.at.y * (drawn.w - drawn.y));
    port.sent.clear();
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    ASSERT_EQ(port.sent.size(), 1u);
    const auto& tap = std::get<TapToFocus>(port.sent[0]);
    EXPECT_NEAR(tap.norm_x, test.expected.norm_x, 0.01f);
    EXPECT_NEAR(tap.norm_y, test.expected.norm_y, 0.01f);
    EXPECT_TRUE(app->focus_marker_showing());
  }
}

TEST_F(CameraTest, SnapshotSavesTheLastPreviewAndSaysSo) {
  click("##snapshot");
  EXPECT_EQ(app->notice_text(), "No camera frame available to save yet");

  publish_preview(1, picture(64, 36));
  frame();
  click("##snapshot");
  EXPECT_EQ(app->notice_text(), "Saved Harbinova_1700000123.jpg");
  const auto file = profile / "Pictures" / "Harbinova" / "Harbinova_1700000123.jpg";
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> jpeg{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(jpeg.size(), 2u);
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  EXPECT_EQ(tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace), 0);
  tjDestroy(handle);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 36);
}

TEST_F(AppTest, WithoutAPhoneTheToolbarIsDisabledAndTheIdlePictureShows) {
  ASSERT_FALSE(host.created_sizes.empty());
  EXPECT_EQ(host.created_sizes[0], std::make_pair(960, 540));  // the idle picture, made at creation
  EXPECT_TRUE(app->has_idle_texture());
  port.running = true;
  for (const char* widget : {"##zoom-in", "##flash", "##auto-focus", "##flip", "##rotate", "##snapshot"}) {
    click(widget);
  }
  EXPECT_TRUE(port.sent.empty());
  EXPECT_FALSE(app->notice_text().has_value());
  EXPECT_FALSE(app->focus_marker_showing());
}

TEST_F(AppTest, HiddenPreviewShowsACentredShowPreviewButton) {
  app->set_preview_enabled(false);
  frame();
  ASSERT_TRUE(rects.count("##show-preview"));
  const ImVec4 button = rects.at("##show-preview");
  EXPECT_FLOAT_EQ(button.z - button.x, 172);
  EXPECT_FLOAT_EQ(button.w - button.y, 40);
  // The picture area: 845 px wide at 1280 (the panel takes 435), 54..688 high (the strip takes 52).
  EXPECT_FLOAT_EQ((button.x + button.z) / 2, 845.0f / 2);
  EXPECT_FLOAT_EQ((button.y + button.w) / 2, (54.0f + 688.0f) / 2);
  click("##show-preview");
  EXPECT_TRUE(app->preview_enabled());
}

// The toolbar takes the layout its width allows: wide, medium, and compact
// with icons only.
TEST_F(AppTest, ToolbarFollowsTheWindowWidth) {
  struct Case {
    float window_width;
    float flash_width;
  };
  for (const Case test : {Case{1280, 100}, Case{880, 78}, Case{700, 36}}) {
    SCOPED_TRACE(test.window_width);
    ImGui::GetIO().DisplaySize = ImVec2(test.window_width, 740);
    frames(2);
    const ImVec4 flash = rects.at("##flash");
    EXPECT_FLOAT_EQ(flash.z - flash.x, test.flash_width);
    EXPECT_FLOAT_EQ(flash.w - flash.y, 34);
  }
}

}  // namespace
}  // namespace quillonex::desktop::ui
