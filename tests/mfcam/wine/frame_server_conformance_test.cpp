// What Windows' Frame Server documents of a custom media source, held
// against the Media Foundation camera in-process under Wine (which has no
// Frame Server to load it): one row per documented point, each on a source
// of its own from the DLL's class factory.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera/nv12_convert.h"
#include "camera/pixel_convert.h"
#include "driven_source.h"
#include "mf_client.h"

namespace quillonex::mfcam::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Interfaces

void offers_the_interfaces_the_frame_server_asks_for(DrivenSource& camera) {
  const struct {
    const char* name;
    const GUID* iid;
  } on_source[] = {
      {"IMFMediaSourceEx", &IID_IMFMediaSourceEx},
      {"IMFGetService", &IID_IMFGetService},
      {"IMFSampleAllocatorControl", &kIidSampleAllocatorControl},
      {"IKsControl", &kIidKsControl},
  };
  for (const auto& wanted : on_source) {
    ComPtr<IUnknown> answered;
    EXPECT_EQ(camera.source().QueryInterface(*wanted.iid, answered.put_void()), S_OK) << wanted.name;
  }
  ASSERT_EQ(camera.start(), S_OK);
  camera.source_events(2);
  ASSERT_NE(camera.stream(), nullptr);
  ComPtr<IUnknown> stream2;
  EXPECT_EQ(camera.stream()->QueryInterface(kIidMediaStream2, stream2.put_void()), S_OK) << "IMFMediaStream2";
}

void get_service_offers_none(DrivenSource& camera) {
  ComPtr<IMFGetService> services;
  ASSERT_EQ(camera.source().QueryInterface(IID_IMFGetService, services.put_void()), S_OK);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(services->GetService(MF_RATE_CONTROL_SERVICE, IID_IUnknown, &out), MF_E_UNSUPPORTED_SERVICE);
  EXPECT_EQ(out, nullptr);
}

void asks_for_the_provided_allocator(DrivenSource& camera) {
  ComPtr<ISampleAllocatorControl> control;
  ASSERT_EQ(camera.source().QueryInterface(kIidSampleAllocatorControl, control.put_void()), S_OK);
  DWORD input = 99;
  int usage = -1;
  ASSERT_EQ(control->GetAllocatorUsage(kStreamId, &input, &usage), S_OK);
  EXPECT_EQ(usage, static_cast<int>(AllocatorUsage::UsesProvidedAllocator));
  EXPECT_EQ(input, kStreamId);
  EXPECT_EQ(control->GetAllocatorUsage(kStreamId + 1, &input, &usage), MF_E_INVALIDSTREAMNUMBER);
  EXPECT_EQ(control->SetDefaultAllocator(kStreamId + 1, nullptr), MF_E_INVALIDSTREAMNUMBER);
  ComPtr<IMFAttributes> not_an_allocator;
  ASSERT_EQ(MFCreateAttributes(not_an_allocator.put(), 0), S_OK);
  EXPECT_EQ(control->SetDefaultAllocator(kStreamId, not_an_allocator.get()), E_NOINTERFACE);
}

// ---------------------------------------------------------------------------
// The activation object

// {6C1D53A2-3F44-4B8C-9E5D-0A7B9C21E4F0}: an attribute of the test's own.
constexpr GUID kTestAttribute = {0x6C1D53A2, 0x3F44, 0x4B8C, {0x9E, 0x5D, 0x0A, 0x7B, 0x9C, 0x21, 0xE4, 0xF0}};
constexpr wchar_t kSymbolicLink[] = L"\\\\?\\swd#vcamdevapi#harbinova-test";

void set_activation_attributes(IMFActivate& activate) {
  activate.SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, kSymbolicLink);
  activate.SetUINT32(kTestAttribute, 34);
}

void copies_the_activation_attributes_into_the_source(DrivenSource& camera) {
  ComPtr<IMFMediaSourceEx> extended;
  ASSERT_EQ(camera.source().QueryInterface(IID_IMFMediaSourceEx, extended.put_void()), S_OK);
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(extended->GetSourceAttributes(attributes.put()), S_OK);
  wchar_t link[128] = {};
  EXPECT_EQ(attributes->GetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link, 128, nullptr), S_OK);
  EXPECT_STREQ(link, kSymbolicLink);
  UINT32 value = 0;
  EXPECT_EQ(attributes->GetUINT32(kTestAttribute, &value), S_OK);
  EXPECT_EQ(value, 34u);
}

void activation_object_neither_detaches_nor_shuts_down(DrivenSource& camera) {
  EXPECT_EQ(camera.activate().DetachObject(), E_NOTIMPL);
  EXPECT_EQ(camera.activate().ShutdownObject(), E_NOTIMPL);
  DWORD characteristics = 0;
  EXPECT_EQ(camera.source().GetCharacteristics(&characteristics), S_OK) << "the source lives on";
  // Once its user shut it down, the next activation makes a new source.
  ASSERT_EQ(camera.source().Shutdown(), S_OK);
  ComPtr<IMFMediaSource> next = activate_source(camera.activate());
  ASSERT_TRUE(next);
  EXPECT_NE(next.get(), &camera.source());
  EXPECT_EQ(next->GetCharacteristics(&characteristics), S_OK);
  next->Shutdown();
}

// ---------------------------------------------------------------------------
// Transitions and their events

void is_live_and_cannot_pause_or_seek(DrivenSource& camera) {
  DWORD characteristics = 0;
  ASSERT_EQ(camera.source().GetCharacteristics(&characteristics), S_OK);
  EXPECT_TRUE(characteristics & MFMEDIASOURCE_IS_LIVE);
  EXPECT_FALSE(characteristics & MFMEDIASOURCE_CAN_PAUSE);
  EXPECT_FALSE(characteristics & MFMEDIASOURCE_CAN_SEEK);
}

void pause_is_an_invalid_transition_in_every_state(DrivenSource& camera) {
  EXPECT_EQ(camera.source().Pause(), MF_E_INVALID_STATE_TRANSITION) << "stopped";
  ASSERT_EQ(camera.start(), S_OK);
  camera.source_events(2);
  EXPECT_EQ(camera.source().Pause(), MF_E_INVALID_STATE_TRANSITION) << "started";
  const auto event = camera.source_event(std::chrono::milliseconds(0));
  EXPECT_FALSE(event.has_value()) << "no event follows a refused pause";
}

// MESourceStarted and MEStreamStarted carry the start time, VT_I8, on the
// clock the samples are stamped with; from stopped and again when restarted.
void start_events_carry_the_start_time(DrivenSource& camera) {
  for (const char* from : {"stopped", "started"}) {
    SCOPED_TRACE(from);
    const LONGLONG before = MFGetSystemTime();
    ASSERT_EQ(camera.start(), S_OK);
    const LONGLONG after = MFGetSystemTime();
    const auto announced = camera.source_event();
    ASSERT_TRUE(announced.has_value());
    const auto started = camera.source_event();
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->type, MESourceStarted);
    EXPECT_EQ(started->value_type, VT_I8);
    EXPECT_GE(started->time, before);
    EXPECT_LE(started->time, after);
    const auto stream_started = camera.stream_event();
    ASSERT_TRUE(stream_started.has_value());
    EXPECT_EQ(stream_started->type, MEStreamStarted);
    EXPECT_EQ(stream_started->value_type, VT_I8);
    EXPECT_EQ(stream_started->time, started->time);
  }
}

void stop_sends_its_events_and_refuses_requests(DrivenSource& camera) {
  ASSERT_EQ(camera.start(), S_OK);
  camera.source_events(2);
  ASSERT_EQ(camera.source().Stop(), S_OK);
  EXPECT_EQ(camera.source_events(1), (std::vector<MediaEventType>{MESourceStopped}));
  const auto started = camera.stream_event();
  const auto stopped = camera.stream_event();
  ASSERT_TRUE(started && stopped);
  EXPECT_EQ(started->type, MEStreamStarted);
  EXPECT_EQ(stopped->type, MEStreamStopped);
  EXPECT_EQ(camera.stream()->RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE);
}

// ---------------------------------------------------------------------------
// The stream's state set directly (IMFMediaStream2)

void set_stream_state_sends_no_event_and_gates_requests(DrivenSource& camera) {
  ASSERT_EQ(camera.start(), S_OK);
  camera.source_events(2);
  ASSERT_EQ(camera.stream_event()->type, MEStreamStarted);
  ComPtr<IMediaStream2> stream;
  ASSERT_EQ(camera.stream()->QueryInterface(kIidMediaStream2, stream.put_void()), S_OK);
  Tokens tokens;
  const struct {
    StreamState state;
    HRESULT request;
  } steps[] = {
      {StreamState::Paused, MF_E_MEDIA_SOURCE_WRONGSTATE},
      {StreamState::Running, S_OK},
      {StreamState::Stopped, MF_E_MEDIA_SOURCE_WRONGSTATE},
      {StreamState::Running, S_OK},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.state));
    ASSERT_EQ(stream->SetStreamState(static_cast<int>(step.state)), S_OK);
    int now = -1;
    EXPECT_EQ(stream->GetStreamState(&now), S_OK);
    EXPECT_EQ(now, static_cast<int>(step.state));
    IUnknown* token = tokens.make();
    EXPECT_EQ(stream->RequestSample(token), step.request);
    if (step.request == S_OK) {
      // The next event is the sample: the state change itself sent none.
      const auto event = camera.stream_event();
      ASSERT_TRUE(event.has_value());
      EXPECT_EQ(event->type, MEMediaSample);
      EXPECT_EQ(event->token, token);
    } else {
      EXPECT_FALSE(camera.stream_event(std::chrono::milliseconds(0)).has_value());
    }
  }
  EXPECT_EQ(stream->SetStreamState(7), E_INVALIDARG);
  EXPECT_FALSE(camera.source_event(std::chrono::milliseconds(0)).has_value()) << "nor did the source";
}

// ---------------------------------------------------------------------------
// Samples: 2-D buffers at their pitch, from the provided allocator

// What a sample of the stream's first type (NV12, 1920 × 1080) shows while
// nothing publishes: the placeholder, packed.
Bytes expected_placeholder() {
  Bytes nv12(camera::nv12_size(1920, 1080));
  camera::draw_placeholder_nv12({nv12, 1920, 1080});
  return nv12;
}

// The sample's buffer is 2-D, its pitch holds a row, and what its rows hold
// at that pitch is the picture.
void expect_two_dimensional_picture(IMFSample& sample) {
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(sample.GetBufferByIndex(0, buffer.put()), S_OK);
  ComPtr<IMF2DBuffer2> two_d;
  ASSERT_EQ(buffer->QueryInterface(IID_IMF2DBuffer2, two_d.put_void()), S_OK) << "a 2-D buffer";
  BYTE* top_row = nullptr;
  BYTE* start = nullptr;
  LONG pitch = 0;
  DWORD length = 0;
  ASSERT_EQ(two_d->Lock2DSize(MF2DBuffer_LockFlags_Read, &top_row, &pitch, &start, &length), S_OK);
  const Bytes expected = expected_placeholder();
  EXPECT_GE(pitch, 1920);
  Bytes rows;
  if (pitch >= 1920 && length >= std::size_t(pitch) * 1620) {
    for (std::size_t row = 0; row < 1620; ++row) rows.insert(rows.end(), top_row + row * pitch, top_row + row * pitch + 1920);
  }
  two_d->Unlock2D();
  EXPECT_TRUE(rows == expected) << "pitch " << pitch;
  DWORD current = 0;
  EXPECT_EQ(buffer->GetCurrentLength(&current), S_OK);
  EXPECT_EQ(current, expected.size());
}

void samples_hold_two_dimensional_buffers_at_their_pitch(DrivenSource& camera) {
  ASSERT_EQ(camera.start(), S_OK);
  camera.source_events(2);
  ASSERT_EQ(camera.stream()->RequestSample(nullptr), S_OK);
  const auto samples = samples_after(camera, {MEStreamStarted}, 1);
  ASSERT_EQ(samples.size(), 1u);
  expect_two_dimensional_picture(*samples[0].sample);
}

void samples_come_from_the_provided_allocator(DrivenSource& camera) {
  ComPtr<IMFVideoSampleAllocatorEx> allocator;
  ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, allocator.put_void()), S_OK);
  ComPtr<IMFVideoSampleAllocatorCallback> pool;
  ASSERT_EQ(allocator->QueryInterface(IID_IMFVideoSampleAllocatorCallback, pool.put_void()), S_OK);
  ComPtr<ISampleAllocatorControl> control;
  ASSERT_EQ(camera.source().QueryInterface(kIidSampleAllocatorControl, control.put_void()), S_OK);
  ASSERT_EQ(control->SetDefaultAllocator(kStreamId, allocator.get()), S_OK);

  ASSERT_EQ(camera.start(), S_OK);
  camera.source_events(2);
  Tokens tokens;
  std::vector<IUnknown*> asked{tokens.make(), tokens.make()};
  for (IUnknown* token : asked) ASSERT_EQ(camera.stream()->RequestSample(token), S_OK);
  const auto samples = samples_after(camera, {MEStreamStarted}, 2);
  ASSERT_EQ(samples.size(), 2u);
  // Both samples held here: two fewer free in the allocator's pool.
  LONG free_samples = -1;
  ASSERT_EQ(pool->GetFreeSampleCount(&free_samples), S_OK);
  EXPECT_EQ(free_samples, 8 - 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].token, asked[i]);
    EXPECT_EQ(samples[i].discontinuity, i == 0);
    expect_two_dimensional_picture(*samples[i].sample);
  }
}

// ---------------------------------------------------------------------------
// The table

struct Requirement {
  const char* name;
  void (*check)(DrivenSource& camera);
  void (*configure)(IMFActivate& activate) = nullptr;
};

const Requirement kRequirements[] = {
    {"OffersTheInterfacesTheFrameServerAsksFor", offers_the_interfaces_the_frame_server_asks_for},
    {"GetServiceOffersNone", get_service_offers_none},
    {"AsksForTheProvidedAllocator", asks_for_the_provided_allocator},
    {"CopiesTheActivationAttributesIntoTheSource", copies_the_activation_attributes_into_the_source,
     set_activation_attributes},
    {"ActivationObjectNeitherDetachesNorShutsDown", activation_object_neither_detaches_nor_shuts_down},
    {"IsLiveAndCannotPauseOrSeek", is_live_and_cannot_pause_or_seek},
    {"PauseIsAnInvalidTransitionInEveryState", pause_is_an_invalid_transition_in_every_state},
    {"StartEventsCarryTheStartTime", start_events_carry_the_start_time},
    {"StopSendsItsEventsAndRefusesRequests", stop_sends_its_events_and_refuses_requests},
    {"SetStreamStateSendsNoEventAndGatesRequests", set_stream_state_sends_no_event_and_gates_requests},
    {"SamplesHoldTwoDimensionalBuffersAtTheirPitch", samples_hold_two_dimensional_buffers_at_their_pitch},
    {"SamplesComeFromTheProvidedAllocator", samples_come_from_the_provided_allocator},
};

void PrintTo(const Requirement& requirement, std::ostream* out) { *out << requirement.name; }

class FrameServerConformance : public ::testing::TestWithParam<Requirement> {};

TEST_P(FrameServerConformance, Meets) {
  const MfcamLibrary& library = mfcam_library();
  {
    DrivenSource camera(GetParam().configure);
    ASSERT_TRUE(camera.ready());
    GetParam().check(camera);
  }
  EXPECT_EQ(library.can_unload_now(), S_OK) << "every object the source made is gone";
}

INSTANTIATE_TEST_SUITE_P(Documented, FrameServerConformance, ::testing::ValuesIn(kRequirements),
                         [](const ::testing::TestParamInfo<Requirement>& info) { return info.param.name; });

}  // namespace
}  // namespace quillonex::mfcam::testing
