// The Media Foundation camera under Wine, driven in-process (Wine has no
// Frame Server): registration, the class factory and object count, the
// media source's state machine and events, and a Media Foundation client
// (the Source Reader over the source activated from the registered class)
// that lists the types and reads the placeholder and a publisher's pictures.
//
// The DLL is registered and unregistered by this program itself (through its
// exports), so it leaves the Wine prefix as it found it.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera/nv12_convert.h"
#include "camera/pixel_convert.h"
#include "driven_source.h"
#include "mf_client.h"
#include "platform/virtual_camera.h"
#include "wine_support.h"

namespace quillonex::mfcam::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using vcam::testing::classes_key_exists;
using vcam::testing::classes_string;

// ---------------------------------------------------------------------------
// Registration

TEST(MfcamRegistration, WritesTheClassKeysAndTakesThemBack) {
  const MfcamLibrary& library = mfcam_library();
  ASSERT_EQ(library.register_server(), S_OK);
  ASSERT_EQ(library.register_server(), S_OK);
  EXPECT_EQ(classes_string(kSourceClassKey, nullptr), L"Harbinova");
  const std::wstring server = std::wstring(kSourceClassKey) + L"\\InprocServer32";
  const std::optional<std::wstring> path = classes_string(server, nullptr);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(CompareStringOrdinal(path->c_str(), -1, library.path.c_str(), -1, TRUE), CSTR_EQUAL);
  EXPECT_EQ(classes_string(server, L"ThreadingModel"), L"Both");

  // What the Frame Server does with the id the receiver names: the class
  // this DLL serves.
  wchar_t named[40] = {};
  StringFromGUID2(kSourceClsid, named, 40);
  EXPECT_EQ(platform::harbinova_camera_request().source_id, named);
  ComPtr<IMFActivate> activate;
  ASSERT_EQ(CoCreateInstance(kSourceClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMFActivate, activate.put_void()), S_OK);
  activate.reset();

  EXPECT_EQ(library.unregister_server(), S_OK);
  EXPECT_EQ(library.unregister_server(), S_OK);
  EXPECT_FALSE(classes_key_exists(kSourceClassKey));
}

TEST(MfcamRegistration, AFailedRegistrationLeavesNoClassKey) {
  const MfcamLibrary& library = mfcam_library();
  // A volatile class key takes no lasting subkey: InprocServer32 cannot be
  // written after the class's name was.
  HKEY volatile_key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kSourceClassKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE, nullptr,
                            &volatile_key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(volatile_key);
  EXPECT_EQ(library.register_server(), HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));
  EXPECT_FALSE(classes_key_exists(kSourceClassKey));

  ASSERT_EQ(library.register_server(), S_OK);
  EXPECT_TRUE(classes_key_exists(std::wstring(kSourceClassKey) + L"\\InprocServer32"));
  EXPECT_EQ(library.unregister_server(), S_OK);
}

// ---------------------------------------------------------------------------
// Class factory and object count

TEST(MfcamClassFactory, ServesOneClassAndCountsItsObjects) {
  const MfcamLibrary& library = mfcam_library();
  void* unexpected = reinterpret_cast<void*>(1);
  EXPECT_EQ(library.get_class_object(CLSID_SystemDeviceEnum, IID_IClassFactory, &unexpected),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(unexpected, nullptr);
  ASSERT_EQ(library.can_unload_now(), S_OK);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(library.get_class_object(kSourceClsid, IID_IClassFactory, factory.put_void()), S_OK);
  ComPtr<IMFActivate> activate;
  IUnknown* outer = factory.get();
  EXPECT_EQ(factory->CreateInstance(outer, IID_IMFActivate, activate.put_void()), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMFActivate, activate.put_void()), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory.reset();

  // The activation object keeps what it is given and hands out one source.
  ASSERT_EQ(activate->SetUINT32(MF_MT_SAMPLE_SIZE, 7), S_OK);
  UINT32 kept = 0;
  EXPECT_EQ(activate->GetUINT32(MF_MT_SAMPLE_SIZE, &kept), S_OK);
  EXPECT_EQ(kept, 7u);
  ComPtr<IMFMediaSource> first = activate_source(*activate);
  ComPtr<IMFMediaSource> second = activate_source(*activate);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first->Shutdown(), S_OK);
  first.reset();
  second.reset();
  activate.reset();
  EXPECT_EQ(library.can_unload_now(), S_FALSE) << "locked";
  ASSERT_EQ(library.get_class_object(kSourceClsid, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.reset();
  EXPECT_EQ(library.can_unload_now(), S_OK);
}

// ---------------------------------------------------------------------------
// State machine, driven as a client of the source itself

TEST(MfcamStateMachine, EventsAndRequestsThroughStartStopAndShutdown) {
  const MfcamLibrary& library = mfcam_library();
  {
    DrivenSource camera;
    ASSERT_TRUE(camera.ready());
    Tokens tokens;
    DWORD characteristics = 0;
    ASSERT_EQ(camera.source().GetCharacteristics(&characteristics), S_OK);
    EXPECT_TRUE(characteristics & MFMEDIASOURCE_IS_LIVE);

    // Started: the stream is announced, then requests are answered in order
    // with increasing times, the first one marked as a discontinuity.
    ASSERT_EQ(camera.start(), S_OK);
    EXPECT_EQ(camera.source_events(2), (std::vector<MediaEventType>{MENewStream, MESourceStarted}));
    ASSERT_NE(camera.stream(), nullptr);
    std::vector<IUnknown*> asked;
    for (int i = 0; i < 4; ++i) {
      asked.push_back(tokens.make());
      ASSERT_EQ(camera.stream()->RequestSample(asked.back()), S_OK);
    }
    auto samples = samples_after(camera, {MEStreamStarted}, 4);
    ASSERT_EQ(samples.size(), 4u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      EXPECT_EQ(samples[i].token, asked[i]) << "request " << i;
      EXPECT_EQ(samples[i].discontinuity, i == 0) << "request " << i;
      if (i > 0) {
        EXPECT_GT(samples[i].time, samples[i - 1].time);
      }
    }

    // Started twice: the stream is updated and samples keep coming.
    ASSERT_EQ(camera.start(), S_OK);
    EXPECT_EQ(camera.source_events(2), (std::vector<MediaEventType>{MEUpdatedStream, MESourceStarted}));
    IUnknown* after_restart = tokens.make();
    ASSERT_EQ(camera.stream()->RequestSample(after_restart), S_OK);
    samples = samples_after(camera, {MEStreamStarted}, 1);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].token, after_restart);
    EXPECT_TRUE(samples[0].discontinuity);

    // Stopped: pending requests are dropped, new ones refused, and no sample
    // follows; after a new start only the new request is answered.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(camera.stream()->RequestSample(tokens.make()), S_OK);
    ASSERT_EQ(camera.source().Stop(), S_OK);
    EXPECT_EQ(camera.source_events(1), (std::vector<MediaEventType>{MESourceStopped}));
    EXPECT_EQ(camera.stream()->RequestSample(tokens.make()), MF_E_MEDIA_SOURCE_WRONGSTATE);
    std::vector<MediaEventType> until_stopped;
    while (auto event = camera.stream_event()) {
      until_stopped.push_back(event->type);
      if (event->type == MEStreamStopped) break;
    }
    ASSERT_FALSE(until_stopped.empty());
    EXPECT_EQ(until_stopped.back(), MEStreamStopped);
    ASSERT_EQ(camera.start(), S_OK);
    EXPECT_EQ(camera.source_events(2), (std::vector<MediaEventType>{MEUpdatedStream, MESourceStarted}));
    IUnknown* after_stop = tokens.make();
    ASSERT_EQ(camera.stream()->RequestSample(after_stop), S_OK);
    samples = samples_after(camera, {MEStreamStarted}, 1);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].token, after_stop) << "no sample of a request made before Stop";

    // Shut down: every call answers MF_E_SHUTDOWN.
    ComPtr<IMFMediaStream> stream = ComPtr<IMFMediaStream>::share(camera.stream());
    ComPtr<IMFPresentationDescriptor> kept;
    ASSERT_EQ(camera.source().CreatePresentationDescriptor(kept.put()), S_OK);
    ASSERT_EQ(camera.source().Shutdown(), S_OK);
    IMFMediaSource& source = camera.source();
    ComPtr<IMFPresentationDescriptor> descriptor;
    ComPtr<IMFMediaEvent> event;
    ComPtr<IMFAttributes> attributes;
    ComPtr<IMFMediaSource> owner;
    ComPtr<IMFStreamDescriptor> stream_descriptor;
    PROPVARIANT empty;
    PropVariantInit(&empty);
    const struct {
      const char* call;
      HRESULT result;
    } after_shutdown[] = {
        {"Start", source.Start(kept.get(), nullptr, &empty)},
        {"Pause", source.Pause()},
        {"Stop", source.Stop()},
        {"Shutdown", source.Shutdown()},
        {"GetCharacteristics", source.GetCharacteristics(&characteristics)},
        {"CreatePresentationDescriptor", source.CreatePresentationDescriptor(descriptor.put())},
        {"GetEvent", source.GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put())},
        {"QueueEvent", source.QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr)},
        {"RequestSample", stream->RequestSample(nullptr)},
        {"stream GetEvent", stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put())},
        {"GetMediaSource", stream->GetMediaSource(owner.put())},
        {"GetStreamDescriptor", stream->GetStreamDescriptor(stream_descriptor.put())},
    };
    for (const auto& call : after_shutdown) EXPECT_EQ(call.result, MF_E_SHUTDOWN) << call.call;
    ComPtr<IMFMediaSourceEx> extended;
    ASSERT_EQ(source.QueryInterface(IID_IMFMediaSourceEx, extended.put_void()), S_OK);
    EXPECT_EQ(extended->GetSourceAttributes(attributes.put()), MF_E_SHUTDOWN);
    EXPECT_EQ(extended->GetStreamAttributes(0, attributes.put()), MF_E_SHUTDOWN);
  }
  EXPECT_EQ(library.can_unload_now(), S_OK) << "every object the source made is gone";
}

TEST(MfcamStateMachine, StartRefusesOtherTimeFormatsAndPresentationDescriptors) {
  DrivenSource camera;
  ASSERT_TRUE(camera.ready());
  ComPtr<IMFPresentationDescriptor> descriptor;
  ASSERT_EQ(camera.source().CreatePresentationDescriptor(descriptor.put()), S_OK);
  const GUID other_format = MF_MT_SUBTYPE;
  EXPECT_EQ(camera.source().Start(descriptor.get(), &other_format, nullptr), MF_E_UNSUPPORTED_TIME_FORMAT);
  EXPECT_EQ(camera.source().Start(nullptr, nullptr, nullptr), E_INVALIDARG);
  // Not started: no stream yet, and a request has nowhere to go.
  ComPtr<IMFMediaEvent> event;
  EXPECT_EQ(camera.source().GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), MF_E_NO_EVENTS_AVAILABLE);
}

// ---------------------------------------------------------------------------
// A Media Foundation client: the Source Reader

struct ReaderFormat {
  const GUID* subtype;
  std::uint32_t width, height;
};

const ReaderFormat kOfferedFormats[] = {
    {&MFVideoFormat_NV12, 1920, 1080}, {&MFVideoFormat_NV12, 1280, 720}, {&MFVideoFormat_NV12, 640, 480},
    {&MFVideoFormat_RGB32, 1920, 1080}, {&MFVideoFormat_RGB32, 1280, 720}, {&MFVideoFormat_RGB32, 640, 480},
};

class SourceReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(mfcam_library().register_server(), S_OK); }
  static void TearDownTestSuite() { EXPECT_EQ(mfcam_library().unregister_server(), S_OK); }

  void SetUp() override {
    // From the registered class, as the Frame Server makes it.
    ASSERT_EQ(CoCreateInstance(kSourceClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMFActivate, activate_.put_void()),
              S_OK);
    source_ = activate_source(*activate_);
    ASSERT_TRUE(source_);
    ASSERT_EQ(MFCreateSourceReaderFromMediaSource(source_.get(), nullptr, reader_.put()), S_OK);
  }
  void TearDown() override {
    reader_.reset();
    if (source_) source_->Shutdown();
    source_.reset();
    activate_.reset();
  }

  // Chooses the offered type at `index`; the format it describes.
  void choose(DWORD index) {
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(reader_->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, index, type.put()), S_OK);
    ASSERT_EQ(reader_->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.get()), S_OK);
  }

  // The next picture's bytes (empty when none comes).
  Bytes read_picture() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      DWORD stream = 0, flags = 0;
      LONGLONG time = 0;
      ComPtr<IMFSample> sample;
      if (FAILED(reader_->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &stream, &flags, &time, sample.put()))) {
        return {};
      }
      if (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM)) return {};
      if (sample) return sample_bytes(*sample);
    }
    return {};
  }

  ComPtr<IMFActivate> activate_;
  ComPtr<IMFMediaSource> source_;
  ComPtr<IMFSourceReader> reader_;
};

TEST_F(SourceReaderTest, ListsNv12ThenRgb32AtThreeSizesAndThirtyFps) {
  for (DWORD i = 0; i < std::size(kOfferedFormats); ++i) {
    SCOPED_TRACE(i);
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(reader_->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, i, type.put()), S_OK);
    GUID major = GUID_NULL, subtype = GUID_NULL;
    EXPECT_EQ(type->GetGUID(MF_MT_MAJOR_TYPE, &major), S_OK);
    EXPECT_TRUE(IsEqualGUID(major, MFMediaType_Video));
    EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_TRUE(IsEqualGUID(subtype, *kOfferedFormats[i].subtype));
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
    EXPECT_EQ(MFGetAttributeSize(type.get(), MF_MT_FRAME_SIZE, &width, &height), S_OK);
    EXPECT_EQ(width, kOfferedFormats[i].width);
    EXPECT_EQ(height, kOfferedFormats[i].height);
    EXPECT_EQ(MFGetAttributeRatio(type.get(), MF_MT_FRAME_RATE, &numerator, &denominator), S_OK);
    EXPECT_EQ(numerator, 30u);
    EXPECT_EQ(denominator, 1u);
  }
  ComPtr<IMFMediaType> beyond;
  EXPECT_EQ(reader_->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, std::size(kOfferedFormats), beyond.put()),
            MF_E_NO_MORE_TYPES);
}

TEST_F(SourceReaderTest, ThePlaceholderWhileNothingPublishes) {
  // NV12 at 640 × 480, then RGB32 (rows top to bottom) at the same size.
  choose(2);
  Bytes expected_nv12(camera::nv12_size(640, 480));
  camera::draw_placeholder_nv12({expected_nv12, 640, 480});
  EXPECT_EQ(read_picture(), expected_nv12);

  choose(5);
  Bytes expected_rgb32(std::size_t{640} * 480 * 4);
  camera::draw_placeholder({expected_rgb32, 640, 480, 32, false});
  EXPECT_EQ(read_picture(), expected_rgb32);
}

// The publisher's halves (red over blue, 1280 × 720) as RGB, fitted into
// width × height by the cameras' scaling: what a client should see.
Bytes published_pattern(std::uint32_t width, std::uint32_t height) {
  constexpr std::uint32_t source_width = 1280, source_height = 720;
  Bytes rgba(std::size_t{source_width} * source_height * 4);
  for (std::uint32_t y = 0; y < source_height; ++y) {
    for (std::uint32_t x = 0; x < source_width; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * source_width + x) * 4];
      p[0] = y < source_height / 2 ? 255 : 0;
      p[1] = 0;
      p[2] = y < source_height / 2 ? 0 : 255;
      p[3] = 255;
    }
  }
  Bytes bgrx(std::size_t{width} * height * 4);
  camera::convert_picture(rgba, source_width, source_height, {bgrx, width, height, 32, false});
  return to_rgb(bgrx, true);
}

TEST_F(SourceReaderTest, ReadsThePublishedPicturesInNv12AndRgb32) {
  vcam::testing::PublisherProcess publisher(1280, 720, 60'000);
  ASSERT_TRUE(publisher.started());
  const struct {
    DWORD type_index;
    std::uint32_t width, height;
    bool nv12;
  } cases[] = {
      {2, 640, 480, true},     // letterboxed: bars above and below
      {1, 1280, 720, true},    // same size
      {5, 640, 480, false},
      {3, 1920, 1080, false},  // scaled up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + (c.nv12 ? " NV12" : " RGB32"));
    choose(c.type_index);
    const Bytes expected = published_pattern(c.width, c.height);
    double best = 0;
    // The first pictures may still be the placeholder: the source finds the
    // section within a third of a second of its publication.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (best < 30 && std::chrono::steady_clock::now() < deadline) {
      const Bytes picture = read_picture();
      ASSERT_FALSE(picture.empty());
      const Bytes rgb = c.nv12 ? nv12_to_rgb(picture, c.width, c.height) : to_rgb(picture, true);
      best = std::max(best, psnr_rgb(rgb, expected, 3));
    }
    EXPECT_GE(best, 30.0);
  }
  EXPECT_EQ(publisher.stop(), 0u);
}

}  // namespace
}  // namespace quillonex::mfcam::testing
