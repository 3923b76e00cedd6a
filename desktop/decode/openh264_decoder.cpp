/*
 * Decodes H.264 access units with OpenH264 and converts the resulting planes into RGBA frames from
 * the pool. An instance is handed out only after initialisation and each option succeeded, so
 * decoding can rely on a ready decoder. The decoded planes stay in OpenH264's own memory, which is
 * why they are converted before the decoder is called again.
 */
#include "desktop/decode/openh264_decoder.h"

#include <cstdio>
#include <limits>
#include <string>

#include <wels/codec_api.h>

#include "desktop/decode/yuv_to_rgba.h"
#include "protocol/media_payload.h"

namespace quillonex::desktop {
namespace {

// The planes of a decoded picture, when OpenH264 produced one of a size we accept.
std::optional<Yuv420Picture> decoded_picture(unsigned char* const planes[3], const SBufferInfo& info) {
  if (info.iBufferStatus != 1 || planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr) {
    return std::nullopt;
  }
  const SSysMEMBuffer& layout = info.UsrData.sSystemBuffer;
  // Both chroma planes share iStride[1], and an odd width rounds up: 1919 pixels need at least 960
  // chroma bytes per row.
  if (layout.iWidth <= 0 || layout.iHeight <= 0 || static_cast<std::uint32_t>(layout.iWidth) > kMaxPictureDimension ||
      static_cast<std::uint32_t>(layout.iHeight) > kMaxPictureDimension || layout.iStride[0] < layout.iWidth ||
      layout.iStride[1] < (layout.iWidth + 1) / 2) {
    return std::nullopt;
  }
  return i420_picture(planes[0], layout.iStride[0], planes[1], planes[2], layout.iStride[1],
                      static_cast<std::uint32_t>(layout.iWidth), static_cast<std::uint32_t>(layout.iHeight));
}

std::string hex_state(unsigned state) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", state);
  return text;
}

}  // namespace

Result<std::unique_ptr<OpenH264Decoder>, std::string> OpenH264Decoder::create() {
  ISVCDecoder* raw = nullptr;
  if (WelsCreateDecoder(&raw) != 0 || raw == nullptr) return unexpected(std::string("WelsCreateDecoder failed"));
  // From here the wrapper owns the instance, so each early return below releases it through the
  // destructor.
  std::unique_ptr<OpenH264Decoder> decoder(new OpenH264Decoder(raw));
  SDecodingParam parameters{};  // default bitstream type, no error concealment
  if (raw->Initialize(&parameters) != 0) {
    // Uninitialize on a decoder whose Initialize failed is harmless.
    return unexpected(std::string("OpenH264 Initialize failed"));
  }
  int trace_level = WELS_LOG_QUIET;
  int threads = 0;
  int error_concealment = ERROR_CON_DISABLE;
  if (raw->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace_level) != 0 ||
      raw->SetOption(DECODER_OPTION_NUM_OF_THREADS, &threads) != 0 ||
      raw->SetOption(DECODER_OPTION_ERROR_CON_IDC, &error_concealment) != 0) {
    return unexpected(std::string("OpenH264 SetOption failed"));
  }
  return decoder;
}

OpenH264Decoder::~OpenH264Decoder() {
  decoder_->Uninitialize();
  WelsDestroyDecoder(decoder_);
}

Result<std::optional<DecodedFrame>, std::string> OpenH264Decoder::decode(std::span<const std::uint8_t> payload,
                                                                         bool render,
                                                                         const std::shared_ptr<FramePool>& pool) {
  // The size is passed to OpenH264 as an int, so anything above its maximum is refused before the
  // cast.
  if (payload.empty() || payload.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return unexpected(std::string("empty or oversized payload"));
  }
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  const DECODING_STATE state =
      decoder_->DecodeFrameNoDelay(payload.data(), static_cast<int>(payload.size()), planes, &info);
  // A pending frame is no fault: the picture comes with a later payload.
  if ((state & ~dsFramePending) != dsErrorFree) {
    // The state is a set of flags: pending (1) together with a lost reference (2) gives 3, which
    // still ends here, and the text shows the full value.
    return unexpected("OpenH264 decoding state 0x" + hex_state(static_cast<unsigned>(state)));
  }
  if (info.iBufferStatus != 1) {
    // On streams that may reorder, OpenH264 keeps the picture it just
    // reconstructed until the next call; taking it now removes a frame of latency.
    int remaining = 0;
    // If the option cannot be read, remaining keeps its 0 and no flush is tried.
    decoder_->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
    if (remaining > 0) {
      // Cleared so that what follows judges the flush alone; its outcome is read from info, not
      // from the return value.
      planes[0] = planes[1] = planes[2] = nullptr;
      info = SBufferInfo{};
      decoder_->FlushFrame(planes, &info);
    }
  }
  const auto picture = decoded_picture(planes, info);
  // With render off the payload has still been decoded, because later pictures may refer to it;
  // only the conversion and the pool buffer are saved. A picture of a refused size also ends here,
  // as nothing rather than as an error.
  if (!picture || !render) return std::optional<DecodedFrame>();
  DecodedFrame frame = take_pooled_frame(pool, picture->width, picture->height);
  convert_openh264_to_rgba(*picture, frame.pixels.data());
  return std::optional<DecodedFrame>(std::move(frame));
}

}  // namespace quillonex::desktop
