// The route from a source in another session to the pictures of the user who
// published the camera, as far as Wine can show it (one session, no Frame
// Server, no MFCreateVirtualCamera): the receiver's virtual camera output
// over a stand-in for MFCreateVirtualCamera names the session and user on
// the camera; the camera's attributes are handed to the source's activation
// object, as the Frame Server is to hand them when a program opens the
// camera; the source makes the section and event for that user; the
// receiver's publisher finds them and publishes into them, and the source's
// samples carry its picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "desktop/publish/frame_publisher.h"
#include "driven_source.h"
#include "mfcam/forwarded_attributes.h"
#include "platform/shared_memory.h"
#include "platform/virtual_camera.h"
#include "platform/win32/object_name.h"
#include "platform/win32/object_security.h"
#include "platform/win32/publisher_attributes.h"
#include "platform/win32/virtual_camera_interface.h"
#include "platform/win32/wide_text.h"
#include "shared/shared_frame.h"
#include "tests/support/object_names.h"

namespace quillonex::mfcam::testing {
namespace {

namespace win32 = platform::win32;
namespace sf = shared_frame;

// The system's virtual camera as far as the route goes: an attribute store
// that records the source it was made for and whether it was started and
// shut down. Its other methods are not called by the receiver.
class StandInCamera final : public ForwardedAttributes<win32::VirtualCameraInterface> {
 public:
  HRESULT initialise(LPCWSTR source) {
    source_id = source;
    return MFCreateAttributes(store_.put(), 2);
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFAttributes)) {
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG remaining = InterlockedDecrement(&references_);
    if (remaining == 0) delete this;
    return static_cast<ULONG>(remaining);
  }

  STDMETHODIMP AddDeviceSourceInfo(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP AddProperty(const void*, ULONG, const BYTE*, ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP AddRegistryEntry(LPCWSTR, LPCWSTR, DWORD, const BYTE*, ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP Start(IMFAsyncCallback*) override {
    started = true;
    return S_OK;
  }
  STDMETHODIMP Stop() override { return E_NOTIMPL; }
  STDMETHODIMP Remove() override { return E_NOTIMPL; }
  STDMETHODIMP GetMediaSource(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP SendCameraProperty(const GUID*, ULONG, ULONG, void*, ULONG, void*, ULONG, ULONG*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP CreateSyncEvent(const GUID*, ULONG, ULONG, HANDLE, IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP CreateSyncSemaphore(const GUID*, ULONG, ULONG, HANDLE, LONG, IUnknown**) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Shutdown() override {
    shut_down = true;
    return S_OK;
  }

  std::wstring source_id;
  bool started = false;
  bool shut_down = false;

 private:
  LONG references_ = 1;
};

// The camera the stand-in made last (the test thread only).
ComPtr<StandInCamera> made_camera;

HRESULT WINAPI stand_in_create(int, int, int, LPCWSTR, LPCWSTR source_id, const GUID*, ULONG,
                               win32::VirtualCameraInterface** camera) {
  auto created = ComPtr<StandInCamera>::adopt(new StandInCamera());
  const HRESULT initialised = created->initialise(source_id);
  if (FAILED(initialised)) return initialised;
  made_camera = created;
  *camera = created.get();
  created->AddRef();
  return S_OK;
}

// What the Frame Server is to do before activating the source: the
// camera's attributes onto the activation object.
void hand_camera_attributes(IMFActivate& activate) { made_camera->CopyAllItems(&activate); }

struct NamedUser {
  UINT32 session = 0;
  std::wstring sid;
};

NamedUser named_user(IMFAttributes& attributes) {
  NamedUser user;
  attributes.GetUINT32(win32::kPublisherSessionAttribute, &user.session);
  wchar_t* sid = nullptr;
  UINT32 length = 0;
  if (SUCCEEDED(attributes.GetAllocatedString(win32::kPublisherUserAttribute, &sid, &length))) {
    user.sid.assign(sid, length);
    CoTaskMemFree(sid);
  }
  return user;
}

class SessionRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    output_.set_enabled(true);
    ASSERT_TRUE(output_.published());
    ASSERT_TRUE(made_camera);
  }
  void TearDown() override {
    output_.set_enabled(false);
    made_camera.reset();
  }

  NamedUser this_user() const {
    return {win32::own_session().value(), win32::wide_from_utf8(win32::current_user_sid_text().value())};
  }

  platform::VirtualCameraOutput output_{win32::virtual_camera_api_over(&stand_in_create),
                                        platform::harbinova_camera_request(), nullptr};
};

TEST_F(SessionRouteTest, TheSessionAndUserSetOnTheCameraReachTheSource) {
  EXPECT_EQ(made_camera->source_id, L"{5E1C9CE1-73BC-4C93-8ACC-2AA1D7192B2A}");
  EXPECT_TRUE(made_camera->started) << "named before it is started";
  const NamedUser expected = this_user();
  const NamedUser on_camera = named_user(*made_camera);
  EXPECT_EQ(on_camera.session, expected.session);
  EXPECT_EQ(on_camera.sid, expected.sid);

  DrivenSource camera(hand_camera_attributes);
  ASSERT_TRUE(camera.ready());
  ComPtr<IMFMediaSourceEx> source;
  ASSERT_EQ(camera.source().QueryInterface(IID_IMFMediaSourceEx, source.put_void()), S_OK);
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(source->GetSourceAttributes(attributes.put()), S_OK);
  const NamedUser on_source = named_user(*attributes);
  EXPECT_EQ(on_source.session, expected.session);
  EXPECT_EQ(on_source.sid, expected.sid);

  output_.set_enabled(false);
  EXPECT_TRUE(made_camera->shut_down);
}

// A solid 1920 × 1080 picture (the source's first format's size, so the
// sample shows it unscaled) and what a client should see of it.
constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr std::uint8_t kColour[3] = {220, 60, 30};

TEST_F(SessionRouteTest, TheSourceShowsWhatTheReceiverPublishesIntoTheSectionMadeForIt) {
  DrivenSource camera(hand_camera_attributes);
  ASSERT_TRUE(camera.ready());
  ASSERT_EQ(camera.start(), S_OK);
  ASSERT_EQ(camera.source_events(2), (std::vector<MediaEventType>{MENewStream, MESourceStarted}));
  ASSERT_NE(camera.stream(), nullptr);

  // The receiver's own section under a name of the test's: the source can
  // only have the picture from the section it made for this user.
  desktop::SharedFrameNames names;
  names.section = test_support::unique_object_name("QuillonexTest_RouteSection");
  names.event = test_support::unique_object_name("QuillonexTest_RouteEvent");
  desktop::FramePublisher publisher = desktop::FramePublisher::open(names);
  ASSERT_TRUE(publisher.available()) << publisher.error();
  std::vector<std::uint8_t> picture(std::size_t{kWidth} * kHeight * 4);
  std::vector<std::uint8_t> expected(std::size_t{kWidth} * kHeight * 3);
  for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight; ++i) {
    std::copy_n(kColour, 3, &picture[i * 4]);
    picture[i * 4 + 3] = 255;
    std::copy_n(kColour, 3, &expected[i * 3]);
  }

  // The publisher looks for the source's section about once a second, the
  // source makes it when its delivery starts: the first samples may still be
  // the placeholder.
  double best = 0;
  std::vector<MediaEventType> first_events{MEStreamStarted};
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (std::uint64_t time = 1; best < 30 && std::chrono::steady_clock::now() < deadline; ++time) {
    ASSERT_TRUE(publisher.publish({picture, kWidth, kHeight}, 0, false, false, 30, time));
    ASSERT_EQ(camera.stream()->RequestSample(nullptr), S_OK);
    const auto samples = samples_after(camera, std::exchange(first_events, {}), 1);
    ASSERT_EQ(samples.size(), 1u);
    best = std::max(best, psnr_rgb(nv12_to_rgb(sample_bytes(*samples[0].sample), kWidth, kHeight), expected, 3));
  }
  EXPECT_GE(best, 30.0);

  // The picture is in the section made for this user, which the receiver
  // opens as it did.
  auto made = platform::SharedMemory::open_service_made(sf::kSectionBaseName, sf::kSectionSize);
  ASSERT_TRUE(made) << made.error();
  const sf::LatestPicture latest = sf::locate_latest_picture(made->data(), sf::kSectionSize);
  EXPECT_EQ(latest.state, sf::PictureState::kPicture);
  EXPECT_EQ(latest.width, kWidth);
}

}  // namespace
}  // namespace quillonex::mfcam::testing
