/*
 * Drives a camera media source through its Media Foundation interfaces and turns the events it
 * queues into plain records that tests can compare. A process-wide environment starts COM and
 * Media Foundation and checks the DLL's entry points first. A driven source is then activated,
 * started and read through two event queues. The stream queue yields nothing until the source
 * queue has been read as far as the new-stream announcement, because that event supplies the
 * stream.
 */
#include "driven_source.h"

#include <gtest/gtest.h>

namespace quillonex::mfcam::testing {

namespace {

class MediaFoundationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    const MfcamLibrary& library = mfcam_library();
    ASSERT_NE(library.module, nullptr) << "cannot load the DLL";
    ASSERT_NE(library.get_class_object, nullptr);
    ASSERT_NE(library.can_unload_now, nullptr);
    ASSERT_NE(library.register_server, nullptr);
    ASSERT_NE(library.unregister_server, nullptr);
  }
  void TearDown() override {
    MFShutdown();
    CoUninitialize();
  }
};

// Registered during static initialization, so it is in place before the tests run; googletest
// takes ownership and deletes the object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new MediaFoundationEnvironment);

SeenEvent seen(IMFMediaEvent& event) {
  SeenEvent result;
  result.type = type_of(event);
  PROPVARIANT value;
  PropVariantInit(&value);
  if (FAILED(event.GetValue(&value))) return result;
  result.value_type = value.vt;
  // For a sample event this time is replaced below by the sample's own time.
  if (value.vt == VT_I8) result.time = value.hVal.QuadPart;
  if (result.type == MEMediaSample && value.vt == VT_UNKNOWN && value.punkVal != nullptr) {
    value.punkVal->QueryInterface(IID_IMFSample, result.sample.put_void());
  }
  // Releases the event value's reference; the sample stays valid through the one QueryInterface
  // added.
  PropVariantClear(&value);
  if (result.sample) {
    ComPtr<IUnknown> token;
    if (SUCCEEDED(result.sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown, token.put_void()))) {
      result.token = token.get();
    }
    result.sample->GetSampleTime(&result.time);
    UINT32 flag = 0;
    result.discontinuity = SUCCEEDED(result.sample->GetUINT32(MFSampleExtension_Discontinuity, &flag)) && flag != 0;
  }
  return result;
}

// The stream an announcement (MENewStream, MEUpdatedStream) carries.
ComPtr<IMFMediaStream> announced_stream(IMFMediaEvent& event) {
  ComPtr<IMFMediaStream> stream;
  PROPVARIANT value;
  PropVariantInit(&value);
  if (SUCCEEDED(event.GetValue(&value)) && value.vt == VT_UNKNOWN && value.punkVal != nullptr) {
    value.punkVal->QueryInterface(IID_IMFMediaStream, stream.put_void());
  }
  PropVariantClear(&value);
  return stream;
}

}  // namespace

DrivenSource::DrivenSource(void (*configure)(IMFActivate&)) : activate_(create_activate()) {
  if (activate_ && configure != nullptr) configure(*activate_);
  if (activate_) source_ = activate_source(*activate_);
  if (source_) source_->CreatePresentationDescriptor(descriptor_.put());
}

// Shutdown is explicit because releasing a media source does not shut it down.
DrivenSource::~DrivenSource() {
  if (source_) source_->Shutdown();
}

// Needs a source that was created successfully, as there is no null check here. The empty position
// asks to start from the current position.
HRESULT DrivenSource::start() {
  PROPVARIANT position;
  PropVariantInit(&position);
  return source_->Start(descriptor_.get(), nullptr, &position);
}

std::optional<SeenEvent> DrivenSource::source_event(std::chrono::milliseconds patience) {
  ComPtr<IMFMediaEvent> event = next_event(*source_, patience);
  if (!event) return std::nullopt;
  const SeenEvent result = seen(*event);
  if (result.type == MENewStream) stream_ = announced_stream(*event);
  if (result.type == MEUpdatedStream) {
    EXPECT_EQ(announced_stream(*event).get(), stream_.get()) << "the same stream, updated";
  }
  return result;
}

// Stops at the first wait that runs out, so a result shorter than count means events were missing.
std::vector<MediaEventType> DrivenSource::source_events(std::size_t count) {
  std::vector<MediaEventType> types;
  for (std::size_t i = 0; i < count; ++i) {
    const auto event = source_event();
    if (!event) break;
    types.push_back(event->type);
  }
  return types;
}

std::optional<SeenEvent> DrivenSource::stream_event(std::chrono::milliseconds patience) {
  if (!stream_) return std::nullopt;
  ComPtr<IMFMediaEvent> event = next_event(*stream_, patience);
  if (!event) return std::nullopt;
  return seen(*event);
}

// The stored reference keeps the token alive after the local one goes, so the caller gets a
// borrowed pointer.
IUnknown* Tokens::make() {
  ComPtr<IMFAttributes> token;
  MFCreateAttributes(token.put(), 0);
  tokens_.push_back(token);
  return token.get();
}

// Reads until count samples have arrived or a wait runs out, so fewer may come back. Other events
// met on the way, even between samples, must equal expected_first in order. With count 2, a queue
// of started, sample, sample, stopped compares only started and leaves stopped unread.
std::vector<SeenEvent> samples_after(DrivenSource& camera, std::vector<MediaEventType> expected_first,
                                     std::size_t count) {
  std::vector<MediaEventType> others;
  std::vector<SeenEvent> samples;
  while (samples.size() < count) {
    const auto event = camera.stream_event();
    if (!event) break;
    if (event->type == MEMediaSample) {
      samples.push_back(*event);
    } else {
      others.push_back(event->type);
    }
  }
  EXPECT_EQ(others, expected_first);
  return samples;
}

}  // namespace quillonex::mfcam::testing
