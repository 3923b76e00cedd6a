#include "desktop/decode/ffmpeg_decoder.h"

#include <array>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "desktop/decode/decoder_stream_limits.h"
#include "desktop/decode/yuv_to_rgba.h"
#include "platform/log.h"

namespace quillonex::desktop {
namespace {

constexpr int kMaxOutputsPerDrain = 8;

// ---- RAII for libav objects ---------------------------------------------------

struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct BufferRefDeleter {
  void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
struct ScaleContextDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferRefDeleter>;
using ScaleContextPtr = std::unique_ptr<SwsContext, ScaleContextDeleter>;

std::string error_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  return text.data();
}

// ---- logging --------------------------------------------------------------------

// libavcodec reports every damaged picture on its own log; those lines go to
// our log at debug level (bad input is dropped quietly, not shouted about).
void forward_av_log(void* object, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_VERBOSE) return;
  static const auto logger = log::get("quillonex_desktop::ffmpeg");
  if (!logger->should_log(spdlog::level::debug)) return;
  thread_local int print_prefix = 1;
  std::array<char, 1024> line{};
  av_log_format_line2(object, level, format, arguments, line.data(), static_cast<int>(line.size()), &print_prefix);
  std::string text(line.data());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) logger->debug("{}", text);
}

// ---- codec and hardware selection ----------------------------------------------

AVCodecID codec_id(VideoCodec codec) { return codec == VideoCodec::Hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264; }

bool supports_vaapi(const AVCodec* decoder) {
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, i);
    if (config == nullptr) return false;
    if (config->device_type == AV_HWDEVICE_TYPE_VAAPI && (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) {
      return true;
    }
  }
}

// A VAAPI device on the default render node, or none when this machine has none.
BufferRefPtr open_vaapi_device() {
  AVBufferRef* device = nullptr;
  if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0) return nullptr;
  return BufferRefPtr(device);
}

// Hardware surfaces when a device was attached and the stream allows them,
// otherwise the first software format the decoder offers.
AVPixelFormat choose_pixel_format(AVCodecContext* context, const AVPixelFormat* formats) {
  if (context->hw_device_ctx != nullptr) {
    for (const AVPixelFormat* format = formats; *format != AV_PIX_FMT_NONE; ++format) {
      if (*format == AV_PIX_FMT_VAAPI) return *format;
    }
  }
  for (const AVPixelFormat* format = formats; *format != AV_PIX_FMT_NONE; ++format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(*format);
    if (descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL) == 0) return *format;
  }
  return AV_PIX_FMT_NONE;
}

// Refuses picture buffers for streams larger than we accept on a side, before
// they are allocated (max_pixels alone would allow 16384 x 4096).
int get_checked_buffer(AVCodecContext* context, AVFrame* frame, int flags) {
  if (frame->width <= 0 || frame->height <= 0 || frame->width > static_cast<int>(kMaxPictureDimension) + 64 ||
      frame->height > static_cast<int>(kMaxPictureDimension) + 64 ||
      context->width > static_cast<int>(kMaxPictureDimension) ||
      context->height > static_cast<int>(kMaxPictureDimension)) {
    return AVERROR(EINVAL);
  }
  return avcodec_default_get_buffer2(context, frame, flags);
}

// ---- the decoder ---------------------------------------------------------------

class FfmpegDecoder final : public PlatformDecoder {
 public:
  FfmpegDecoder(VideoCodec codec, CodecContextPtr context, PacketPtr packet, FramePtr frame, FramePtr software_frame)
      : codec_(codec), context_(std::move(context)), packet_(std::move(packet)), frame_(std::move(frame)),
        software_frame_(std::move(software_frame)) {}

  Result<std::optional<DecodedFrame>, PlatformDecodeError> decode(std::span<const std::uint8_t> payload, bool render,
                                                                 const std::shared_ptr<FramePool>& pool) override {
    if (payload.empty()) return std::optional<DecodedFrame>();
    if (auto fed = feed(payload); !fed) return unexpected(std::move(fed.error()));
    return drain(render, pool);
  }

 private:
  Status<PlatformDecodeError> feed(std::span<const std::uint8_t> payload) {
    av_packet_unref(packet_.get());
    if (payload.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
        av_new_packet(packet_.get(), static_cast<int>(payload.size())) < 0) {
      return unexpected(PlatformDecodeError{"cannot allocate an input packet"});
    }
    std::memcpy(packet_->data, payload.data(), payload.size());
    int result = avcodec_send_packet(context_.get(), packet_.get());
    if (result == AVERROR(EAGAIN)) {
      // The decoder holds pictures not yet taken out: take them (unconverted) and retry.
      drain(false, nullptr);
      result = avcodec_send_packet(context_.get(), packet_.get());
    }
    if (result == AVERROR_INVALIDDATA && !contains_coded_slice(codec_, payload)) {
      // libavcodec's H.264 decoder stores parameter sets that come without a
      // picture and then reports "no frame"; for a configuration frame that is
      // the expected outcome, not a failure.
      return Ok{};
    }
    if (result < 0) {
      log::get("quillonex_desktop")->debug("FFmpeg send_packet err: {}", error_text(result));
      avcodec_flush_buffers(context_.get());
      result = avcodec_send_packet(context_.get(), packet_.get());
      if (result < 0) return unexpected(PlatformDecodeError{error_text(result)});
    }
    return Ok{};
  }

  std::optional<DecodedFrame> drain(bool render, const std::shared_ptr<FramePool>& pool) {
    std::optional<DecodedFrame> picture;
    for (int output = 0; output < kMaxOutputsPerDrain; ++output) {
      if (avcodec_receive_frame(context_.get(), frame_.get()) < 0) break;  // normally: needs more input
      // A picture the decoder had to patch up (damaged or truncated data) is
      // not shown; the decoder still keeps it as a reference.
      const bool damaged = frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0;
      if (render && !damaged) convert_into(*frame_, picture, pool);
      av_frame_unref(frame_.get());
    }
    return picture;
  }

  // Converts `decoded` into `picture`, reusing its buffer when the size is unchanged.
  void convert_into(const AVFrame& decoded, std::optional<DecodedFrame>& picture, const std::shared_ptr<FramePool>& pool) {
    const AVFrame* source = &decoded;
    if (decoded.format == AV_PIX_FMT_VAAPI) {
      av_frame_unref(software_frame_.get());
      if (av_hwframe_transfer_data(software_frame_.get(), &decoded, 0) < 0) return;
      source = software_frame_.get();
    }
    const auto planes = yuv420_planes(*source);
    if (!planes) return;
    if (!picture || picture->width != planes->width || picture->height != planes->height) {
      picture = take_pooled_frame(pool, planes->width, planes->height);
    }
    convert_bt601_to_rgba(*planes, picture->pixels.data());
  }

  // The frame as 4:2:0 planes; other layouts (10-bit, 4:2:2, ...) are first
  // rescaled to 8-bit planar 4:2:0.
  std::optional<Yuv420Picture> yuv420_planes(const AVFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0 || frame.width > static_cast<int>(kMaxPictureDimension) ||
        frame.height > static_cast<int>(kMaxPictureDimension)) {
      return std::nullopt;
    }
    const auto width = static_cast<std::uint32_t>(frame.width);
    const auto height = static_cast<std::uint32_t>(frame.height);
    switch (frame.format) {
      case AV_PIX_FMT_YUV420P:
      case AV_PIX_FMT_YUVJ420P:
        return i420_picture(frame.data[0], frame.linesize[0], frame.data[1], frame.data[2], frame.linesize[1], width,
                            height);
      case AV_PIX_FMT_NV12:
        return nv12_picture(frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1], width, height);
      default:
        return rescaled_planes(frame);
    }
  }

  std::optional<Yuv420Picture> rescaled_planes(const AVFrame& frame) {
    scaler_.reset(sws_getCachedContext(scaler_.release(), frame.width, frame.height,
                                       static_cast<AVPixelFormat>(frame.format), frame.width, frame.height,
                                       AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr));
    if (!scaler_) return std::nullopt;
    if (!rescaled_ || rescaled_->width != frame.width || rescaled_->height != frame.height) {
      rescaled_.reset(av_frame_alloc());
      if (!rescaled_) return std::nullopt;
      rescaled_->format = AV_PIX_FMT_YUV420P;
      rescaled_->width = frame.width;
      rescaled_->height = frame.height;
      if (av_frame_get_buffer(rescaled_.get(), 0) < 0) {
        rescaled_.reset();
        return std::nullopt;
      }
    }
    sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, rescaled_->data, rescaled_->linesize);
    return i420_picture(rescaled_->data[0], rescaled_->linesize[0], rescaled_->data[1], rescaled_->data[2],
                        rescaled_->linesize[1], static_cast<std::uint32_t>(frame.width),
                        static_cast<std::uint32_t>(frame.height));
  }

  VideoCodec codec_;
  CodecContextPtr context_;
  PacketPtr packet_;
  FramePtr frame_;
  FramePtr software_frame_;  // hardware pictures copied to memory
  ScaleContextPtr scaler_;   // for pixel formats other than 8-bit 4:2:0
  FramePtr rescaled_;
};

}  // namespace

// ---- FfmpegDecoders ---------------------------------------------------------------

FfmpegDecoders::FfmpegDecoders() {
  static std::once_flag log_forwarding;
  std::call_once(log_forwarding, [] { av_log_set_callback(forward_av_log); });
}

DecoderProbe FfmpegDecoders::probe(VideoCodec codec) {
  const AVCodec* decoder = avcodec_find_decoder(codec_id(codec));
  if (decoder == nullptr) return DecoderProbe{};
  const bool hardware = supports_vaapi(decoder) && open_vaapi_device() != nullptr;
  return DecoderProbe{true, hardware};
}

Result<std::unique_ptr<PlatformDecoder>, PlatformDecodeError> FfmpegDecoders::create(VideoCodec codec) {
  const AVCodec* decoder = avcodec_find_decoder(codec_id(codec));
  if (decoder == nullptr) return unexpected(PlatformDecodeError{"no libavcodec decoder for this codec"});
  CodecContextPtr context(avcodec_alloc_context3(decoder));
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  FramePtr software_frame(av_frame_alloc());
  if (!context || !packet || !frame || !software_frame) {
    return unexpected(PlatformDecodeError{"cannot allocate the decoder"});
  }
  // Low latency: output each picture as soon as it is decoded, on one thread
  // (frame threads would hold pictures back by one frame per thread).
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->thread_count = 1;
  context->max_pixels = std::int64_t{kMaxPictureDimension} * kMaxPictureDimension;
  context->get_buffer2 = get_checked_buffer;
  context->get_format = choose_pixel_format;
  if (supports_vaapi(decoder)) {
    if (BufferRefPtr device = open_vaapi_device()) context->hw_device_ctx = av_buffer_ref(device.get());
  }
  if (const int result = avcodec_open2(context.get(), decoder, nullptr); result < 0) {
    return unexpected(PlatformDecodeError{error_text(result)});
  }
  return std::unique_ptr<PlatformDecoder>(
      new FfmpegDecoder(codec, std::move(context), std::move(packet), std::move(frame), std::move(software_frame)));
}

std::shared_ptr<PlatformDecoders> system_platform_decoders() {
  static const auto decoders = std::make_shared<FfmpegDecoders>();
  return decoders;
}

}  // namespace quillonex::desktop
