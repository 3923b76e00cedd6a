// The Media Foundation camera's source driven as a client drives it, for the
// Wine tests: a source activated through the DLL's class factory with its
// presentation descriptor, its events (with the values they carry) read with
// a deadline, the stream handed over by MENewStream, and request tokens
// recognised again by identity. Linking this file also sets up COM and Media
// Foundation for the whole test program. Used by the test thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "mf_client.h"

namespace quillonex::mfcam::testing {

// Generous: a slow shared machine must not fail a test that would pass.
inline constexpr std::chrono::seconds kPatience{10};

// What an event carried, as far as the tests look: its type, the type of its
// value and, for VT_I8, the value.
struct SeenEvent {
  MediaEventType type = MEUnknown;
  VARTYPE value_type = VT_EMPTY;
  LONGLONG time = 0;
  // Samples: the sample, the token it answers (compared by identity only),
  // its time and its discontinuity flag.
  ComPtr<IMFSample> sample;
  IUnknown* token = nullptr;
  bool discontinuity = false;
};

// A source with its presentation descriptor and, once started, its stream.
class DrivenSource {
 public:
  // `configure` may set attributes on the activation object first.
  explicit DrivenSource(void (*configure)(IMFActivate&) = nullptr);
  ~DrivenSource();
  DrivenSource(const DrivenSource&) = delete;
  DrivenSource& operator=(const DrivenSource&) = delete;

  bool ready() const { return source_ && descriptor_; }
  IMFActivate& activate() { return *activate_; }
  IMFMediaSource& source() { return *source_; }
  IMFMediaStream* stream() { return stream_.get(); }

  // Start with an empty position (as the Frame Server starts a live source).
  HRESULT start();

  // The source's next event within `patience` (0: one already queued);
  // MENewStream hands over the stream.
  std::optional<SeenEvent> source_event(std::chrono::milliseconds patience = kPatience);
  std::vector<MediaEventType> source_events(std::size_t count);
  // The stream's next event within `patience`.
  std::optional<SeenEvent> stream_event(std::chrono::milliseconds patience = kPatience);

 private:
  ComPtr<IMFActivate> activate_;
  ComPtr<IMFMediaSource> source_;
  ComPtr<IMFPresentationDescriptor> descriptor_;
  ComPtr<IMFMediaStream> stream_;
};

// Distinct request tokens, recognised again by identity.
class Tokens {
 public:
  IUnknown* make();

 private:
  std::vector<ComPtr<IMFAttributes>> tokens_;
};

// Reads stream events until `count` samples came; the stream events seen on
// the way (other than samples) must be `expected_first`.
std::vector<SeenEvent> samples_after(DrivenSource& camera, std::vector<MediaEventType> expected_first,
                                     std::size_t count);

}  // namespace quillonex::mfcam::testing
