/*
 * Drives a transform one payload at a time. configure sets the input type and tries to agree on an
 * output type; decode then feeds the payload and drains what is ready. geometry_ ties the two
 * halves together: negotiation writes it, and drain reads it to size output samples, to settle who
 * owns them and to locate the planes. A stream change met while draining renegotiates it in place,
 * so decoding goes on without a new decoder.
 */
#include "desktop/decode/mf/mf_decoder.h"

#include <utility>

#include "desktop/decode/mf/output_type.h"

namespace quillonex::desktop::mf {
namespace {

// Low latency, one worker thread and a single output sample keep the
// transform from holding pictures back. Failures leave the defaults.
void ask_for_low_latency(IMFTransform& transform) {
  ComPtr<IMFAttributes> attributes;
  // Attributes are optional for a transform, so one without them is simply left alone.
  if (SUCCEEDED(transform.GetAttributes(attributes.put())) && attributes) {
    for (const GUID& key : {kLowLatency, kExposeOutputTypesInNativeOrder, kDecoderWorkerThreads,
                            kMinimumOutputSampleCount}) {
      (void)attributes->SetUINT32(key, 1);
    }
  }
  // The codec interface is a second route to two of the same settings, for transforms that expose
  // it. It takes typed VARIANTs, where true is VARIANT_TRUE (-1) and not 1.
  ComPtr<ICodecAPI> codec_api;
  if (SUCCEEDED(transform.QueryInterface(kCodecApiInterface, codec_api.put_void())) && codec_api) {
    VARIANT on{};
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    (void)codec_api->SetValue(&kLowLatency, &on);
    VARIANT one_thread{};
    one_thread.vt = VT_UI4;
    one_thread.ulVal = 1;
    (void)codec_api->SetValue(&kDecoderWorkerThreads, &one_thread);
  }
}

// The compressed input: the codec, progressive, no frame size (the transform
// reads it from the stream).
HRESULT set_input_type(IMFTransform& transform, VideoCodec codec) {
  ComPtr<IMFMediaType> type;
  // Each step runs only if the one before succeeded, so the first failure is the result returned.
  HRESULT result = MFCreateMediaType(type.put());
  if (SUCCEEDED(result)) result = type->SetGUID(kMajorType, kMediaTypeVideo);
  if (SUCCEEDED(result)) result = type->SetGUID(kSubtype, codec == VideoCodec::Hevc ? kVideoFormatHevc : kVideoFormatH264);
  if (SUCCEEDED(result)) result = type->SetUINT32(kInterlaceMode, kProgressiveInterlaceMode);
  if (SUCCEEDED(result)) result = transform.SetInputType(0, type.get(), 0);
  return result;
}

// Holds a buffer locked for reading and unlocks it when it ends.
class BufferLock {
 public:
  explicit BufferLock(IMFMediaBuffer& buffer) : buffer_(buffer) {
    // length_ receives the buffer's current length, meaning its valid bytes and not its capacity;
    // the conversion checks the geometry against it.
    locked_ = SUCCEEDED(buffer_.Lock(&data_, nullptr, &length_)) && data_ != nullptr;
  }
  ~BufferLock() {
    if (locked_) (void)buffer_.Unlock();
  }
  // A copy would unlock the same buffer a second time.
  BufferLock(const BufferLock&) = delete;
  BufferLock& operator=(const BufferLock&) = delete;
  bool locked() const { return locked_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t length() const { return length_; }

 private:
  IMFMediaBuffer& buffer_;
  BYTE* data_ = nullptr;
  DWORD length_ = 0;
  bool locked_ = false;
};

}  // namespace

MfDecoder::MfDecoder(ComPtr<IMFTransform> transform, VideoCodec codec, DebugLog debug_log)
    : transform_(std::move(transform)), codec_(codec), debug_log_(std::move(debug_log)) {}

Result<std::unique_ptr<MfDecoder>, PlatformDecodeError> MfDecoder::configure(ComPtr<IMFTransform> transform,
                                                                            VideoCodec codec, DebugLog debug_log) {
  if (!transform) return unexpected(PlatformDecodeError{"no transform"});
  ask_for_low_latency(*transform);
  // The input type is set before the output is negotiated, because decoder transforms derive their
  // output types from it.
  if (const HRESULT result = set_input_type(*transform, codec); FAILED(result)) {
    return unexpected(PlatformDecodeError{"input type refused: " + hresult_text(result)});
  }
  std::unique_ptr<MfDecoder> decoder(new MfDecoder(std::move(transform), codec, std::move(debug_log)));
  auto negotiated = negotiate_nv12_output(*decoder->transform_, decoder->geometry_);
  if (negotiated) {
    decoder->geometry_ = *negotiated;
  } else if (!negotiated.error().types_not_ready) {
    // When the types are merely not ready, geometry_ keeps its defaults and the decoder is still
    // returned; drain negotiates once the transform reports a stream change.
    return unexpected(PlatformDecodeError{std::move(negotiated.error().message)});
  }
  return decoder;
}

// ---- input ---------------------------------------------------------------------

Result<std::optional<DecodedFrame>, PlatformDecodeError> MfDecoder::decode(std::span<const std::uint8_t> payload,
                                                                          bool render,
                                                                          const std::shared_ptr<FramePool>& pool) {
  // An empty payload is no error: it yields no picture and does not touch the transform.
  if (payload.empty()) return std::optional<DecodedFrame>();
  start_streaming();
  // A payload that gives no size leaves the last known one in place, so pictures between parameter
  // sets are still cropped.
  if (auto size = visible_picture_size(codec_, payload)) stream_visible_size_ = size;
  if (auto fed = feed(payload); !fed) return unexpected(std::move(fed.error()));
  auto drained = drain(render, pool);
  if (!drained) return unexpected(std::move(drained.error().error));
  return std::move(*drained);
}

void MfDecoder::start_streaming() {
  // The flag is not cleared by a flush, so the start messages go out once per decoder.
  if (streaming_) return;
  (void)transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
  (void)transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  streaming_ = true;
}

Status<PlatformDecodeError> MfDecoder::feed(std::span<const std::uint8_t> payload) {
  const std::uint64_t capacity = input_capacity_for(payload.size());
  if (capacity == 0) return unexpected(PlatformDecodeError{"payload too large for an input buffer"});
  if (auto ready = input_.ensure_capacity(capacity); !ready) {
    return unexpected(PlatformDecodeError{"cannot create an input sample: " + hresult_text(ready.error())});
  }
  if (auto filled = input_.fill(payload); !filled) {
    return unexpected(PlatformDecodeError{"cannot fill the input sample: " + hresult_text(filled.error())});
  }
  const HRESULT result = transform_->ProcessInput(0, input_.sample(), 0);
  if (SUCCEEDED(result)) return Ok{};
  if (debug_log_) debug_log_("MF ProcessInput err: " + hresult_text(result));
  // The payload is still in input_, so recovery can offer it again without another copy.
  return recover_input(result);
}

// A transform that is full gets its waiting outputs taken (not converted)
// and is asked again; any other refusal, or a second one, is retried after a
// flush. A drain that loses the output type ends the recovery with its error;
// an output sample that cannot be made there only leaves the outputs waiting.
Status<PlatformDecodeError> MfDecoder::recover_input(HRESULT refusal) {
  if (refusal == MF_E_NOTACCEPTING) {
    // Without render and a pool the outputs are taken and dropped, which makes room in the
    // transform but loses those pictures.
    auto drained = drain(false, nullptr);
    if (!drained && drained.error().output_type_lost) return unexpected(std::move(drained.error().error));
    if (SUCCEEDED(transform_->ProcessInput(0, input_.sample(), 0))) return Ok{};
  }
  (void)transform_->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
  // The flush discarded whatever the transform still held. For a full transform this can be the
  // third offer of the same payload, after the one in feed and the one following the drain.
  const HRESULT retried = transform_->ProcessInput(0, input_.sample(), 0);
  if (FAILED(retried)) return unexpected(PlatformDecodeError{"MF ProcessInput failed: " + hresult_text(retried)});
  return Ok{};
}

// ---- output --------------------------------------------------------------------

MfDecoder::Drained MfDecoder::drain(bool render, const std::shared_ptr<FramePool>& pool) {
  std::optional<DecodedFrame> picture;
  // A renegotiation uses up a turn as well: after one stream change at most 7 outputs can follow
  // in this drain. The bound also stops a transform that keeps announcing changes from looping
  // forever.
  for (int call = 0; call < kMaxOutputsPerDrain; ++call) {
    // Read before the call because renegotiate may change geometry_ within this turn, while
    // ownership of the sample depends on how this call was made.
    const bool transform_allocates = geometry_.provides_samples;
    IMFSample* offered = nullptr;
    if (!transform_allocates) {
      auto sample = output_sample_to_offer();
      if (!sample) return unexpected(std::move(sample.error()));
      offered = *sample;
    }
    MFT_OUTPUT_DATA_BUFFER output{};
    output.dwStreamID = 0;
    output.pSample = offered;
    DWORD status = 0;
    const HRESULT result = transform_->ProcessOutput(0, 1, &output, &status);
    // Events returned with an output belong to the caller and would leak if not released.
    if (output.pEvents != nullptr) output.pEvents->Release();
    // A sample the transform allocated is ours to release; one we offered stays ours.
    const auto produced = transform_allocates ? ComPtr<IMFSample>::adopt(output.pSample)
                                              : ComPtr<IMFSample>::share(output.pSample);
    if (result == MF_E_TRANSFORM_STREAM_CHANGE || result == MF_E_TRANSFORM_TYPE_NOT_SET) {
      auto renegotiated = renegotiate();
      if (!renegotiated) return unexpected(std::move(renegotiated.error()));
      if (!*renegotiated) break;  // no types yet: the transform needs more of the stream
      // The next turn rereads geometry_, so the sample offered then fits the new type.
      continue;
    }
    // Any failure ends the drain without an error, and a picture converted in an earlier turn is
    // still returned.
    if (FAILED(result)) break;  // normally: the transform needs more input
    // Later outputs overwrite earlier ones in the same picture, so the newest one wins.
    if (produced && render && pool) convert_output(*produced, picture, pool);
  }
  return picture;
}

Result<bool, MfDecoder::DrainError> MfDecoder::renegotiate() {
  auto negotiated = negotiate_nv12_output(*transform_, geometry_);
  if (negotiated) {
    // geometry_ is replaced only on success; the other two outcomes keep the previous values.
    geometry_ = *negotiated;
    return true;
  }
  if (negotiated.error().types_not_ready) return false;
  // The true marks the output type as lost, which makes recover_input give up instead of flushing.
  return unexpected(DrainError{PlatformDecodeError{std::move(negotiated.error().message)}, true});
}

Result<IMFSample*, MfDecoder::DrainError> MfDecoder::output_sample_to_offer() {
  // The larger of the transform's own figure and the computed NV12 size is used, so a hint that is
  // zero or too small still gives a full-sized buffer.
  const std::uint64_t needed = std::max<std::uint64_t>(geometry_.size_hint, nv12_buffer_bytes(geometry_));
  if (auto ready = output_.ensure_capacity(needed); !ready) {
    return unexpected(DrainError{PlatformDecodeError{"cannot create an output sample: " + hresult_text(ready.error())}});
  }
  (void)output_.buffer()->SetCurrentLength(0);
  // The pointer is borrowed: output_ keeps ownership, and the next ensure_capacity may replace the
  // sample.
  return output_.sample();
}

// One output into `picture`; an output that cannot be read, or is too short
// for the announced geometry, yields no picture.
void MfDecoder::convert_output(IMFSample& sample, std::optional<DecodedFrame>& picture,
                               const std::shared_ptr<FramePool>& pool) {
  ComPtr<IMFMediaBuffer> buffer;
  // A sample may hold several buffers; this yields one contiguous block, so the planes can be
  // addressed by offset.
  if (FAILED(sample.ConvertToContiguousBuffer(buffer.put())) || !buffer) return;
  // Declared after buffer, so the unlock runs before the buffer's reference is released.
  const BufferLock lock(*buffer);
  if (!lock.locked()) return;
  // The crop is worked out per output and not stored, so geometry_ keeps describing the
  // transform's real layout. If the conversion declines, picture stays as it was.
  convert_nv12_output(lock.data(), lock.length(), shown_geometry(geometry_, stream_visible_size_), picture, pool);
}

}  // namespace quillonex::desktop::mf
