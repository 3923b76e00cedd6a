// FakeTransform: a decoder transform of our own for driving MfDecoder
// through the situations a real transform produces only now and then: a full
// input queue, refused input, stream changes, output types without NV12 or
// without an aperture, negative strides, transform-allocated samples.
//
// It does not decode. Every accepted input makes `pictures_per_input` NV12
// pictures ready; picture k (counting from 0 over the transform's life) has
// luma picture_luma(k) and neutral chroma inside the shown area. Rows below
// the shown area and the stride's padding are filled with values that show
// up as wrong colours if they are ever read as part of the picture.
//
// Test thread only. Reference-counted like any COM object: created with one
// reference, which ComPtr::adopt takes.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "desktop/decode/mf/com_ptr.h"
#include "desktop/decode/mf/mf_headers.h"

namespace quillonex::desktop::mf::testing {

struct FakeOutputType {
  GUID subtype = kVideoFormatNv12;
  std::uint32_t width = 64;  // MF_MT_FRAME_SIZE; 0: not set
  std::uint32_t height = 48;
  std::optional<SIZE> aperture{};        // MF_MT_MINIMUM_DISPLAY_APERTURE
  std::optional<std::int32_t> stride{};  // MF_MT_DEFAULT_STRIDE
};

// What the shown part of a fake picture holds, and the rows and columns around it.
struct FakePictureLayout {
  std::uint32_t shown_width = 64;
  std::uint32_t shown_height = 48;
};

inline std::uint8_t picture_luma(int index) { return static_cast<std::uint8_t>(40 + 10 * (index % 19)); }
inline constexpr std::uint8_t kPaddingLuma = 235;  // white where the picture is dark grey
inline constexpr std::uint8_t kPaddingChroma = 0;  // a strong colour where the picture is grey

struct FakeScript {
  // Output types offered now, and after the next stream change (if any).
  std::vector<FakeOutputType> output_types{FakeOutputType{}};
  std::optional<std::vector<FakeOutputType>> types_after_stream_change{};
  bool types_not_ready = false;  // GetOutputAvailableType: MF_E_TRANSFORM_TYPE_NOT_SET
  HRESULT input_type_result = S_OK;
  HRESULT output_type_result = S_OK;
  DWORD stream_flags = 0;  // MFT_OUTPUT_STREAM_PROVIDES_SAMPLES or 0
  DWORD size_hint = 0;
  // Results of successive ProcessInput calls; S_OK once used up.
  std::deque<HRESULT> input_results{};
  int pictures_per_input = 1;
  // The first ProcessOutput after an accepted input reports a stream change.
  bool stream_change_on_first_output = false;
  FakePictureLayout layout{};
};

struct FakeRecord {
  int inputs_offered = 0;
  int inputs_accepted = 0;
  int outputs_asked = 0;
  int pictures_given = 0;
  int flushes = 0;
  std::vector<DWORD> messages;
  std::vector<IMFSample*> input_samples;
  std::vector<DWORD> input_capacities;
  std::vector<IMFSample*> offered_output_samples;
  GUID input_subtype{};
  ComPtr<IMFSample> last_allocated;  // the last sample the fake allocated itself
};

class FakeTransform final : public IMFTransform {
 public:
  explicit FakeTransform(FakeScript script);
  static ComPtr<FakeTransform> create(FakeScript script) { return ComPtr<FakeTransform>::adopt(new FakeTransform(std::move(script))); }

  FakeScript script;
  FakeRecord record;
  ComPtr<IMFAttributes> attributes;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IMFTransform
  HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override;
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD*, DWORD*) override;
  HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override;
  HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override;
  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override;
  HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** out) override;
  HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override;
  HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override;
  HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override;
  HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override;
  HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override;
  HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** out) override;
  HRESULT STDMETHODCALLTYPE SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, IMFMediaType**) override;
  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, IMFMediaType**) override;
  HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD*) override;
  HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD*) override;
  HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override;
  HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override;
  HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override;
  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                          DWORD* status) override;

 private:
  ~FakeTransform() = default;
  // Luma rows, stride and the chroma plane's first row of the current output type.
  struct Layout {
    std::uint32_t stride;
    std::uint32_t plane_height;
  };
  Layout current_layout() const;
  std::size_t picture_bytes() const;
  void write_picture(BYTE* data, int index) const;

  ULONG references_ = 1;
  int ready_pictures_ = 0;
  bool stream_change_pending_ = false;
  std::optional<FakeOutputType> current_type_;
};

// The fake as the interface the decoder takes (one more reference).
inline ComPtr<IMFTransform> as_transform(const ComPtr<FakeTransform>& fake) {
  return ComPtr<IMFTransform>::share(fake.get());
}

}  // namespace quillonex::desktop::mf::testing
