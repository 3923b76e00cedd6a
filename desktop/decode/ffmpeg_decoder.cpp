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
// Slices decoded in parallel above 1080p: two, because a receiver shares its
// PC with the program showing the camera; more buys little on the streams
// phones send. Up to 1080p one thread decodes with less CPU time (measured:
// the hand-over between slice threads costs more than it saves there), and
// keeps up easily.
constexpr int kLargePictureSliceThreads = 2;
constexpr std::uint64_t kLargestOneThreadPicture = std::uint64_t{1920} * 1088;

int slice_threads_for(const CodedPictureSize& size) {
  return size.width * size.height > kLargestOneThreadPicture ? kLargePictureSliceThreads : 1;
}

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

// An opened decoding context for `codec` decoding slices on `slice_threads` threads.
Result<CodecContextPtr, PlatformDecodeError> open_context(VideoCodec codec, int slice_threads) {
  const AVCodec* decoder = avcodec_find_decoder(codec_id(codec));
  if (decoder == nullptr) return unexpected(PlatformDecodeError{"no libavcodec decoder for this codec"});
  CodecContextPtr context(avcodec_alloc_context3(decoder));
  if (!context) return unexpected(PlatformDecodeError{"cannot allocate the decoder"});
  // Low latency: output each picture as soon as it is decoded (a picture is
  // returned by the call that fed it, also with slice threads); frame threads
  // are never used, as they would hold pictures back by one frame per thread.
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = slice_threads;
  context->max_pixels = std::int64_t{kMaxPictureDimension} * kMaxPictureDimension;
  context->get_buffer2 = get_checked_buffer;
  context->get_format = choose_pixel_format;
  if (supports_vaapi(decoder)) {
    if (BufferRefPtr device = open_vaapi_device()) context->hw_device_ctx = av_buffer_ref(device.get());
  }
  if (const int result = avcodec_open2(context.get(), decoder, nullptr); result < 0) {
    return unexpected(PlatformDecodeError{error_text(result)});
  }
  return context;
}

class FfmpegDecoder final : public PlatformDecoder {
 public:
  FfmpegDecoder(VideoCodec codec, CodecContextPtr context, int slice_threads, PacketPtr packet, FramePtr frame)
      : codec_(codec),
        context_(std::move(context)),
        slice_threads_(slice_threads),
        packet_(std::move(packet)),
        frame_(std::move(frame)) {}

  Result<std::optional<DecodedFrame>, PlatformDecodeError> decode(std::span<const std::uint8_t> payload, bool render,
                                                                 const std::shared_ptr<FramePool>& pool) override {
    auto planes = decode_planes(payload, render);
    if (!planes) return unexpected(std::move(planes.error()));
    if (!*planes) return std::optional<DecodedFrame>();
    const YuvFrame& yuv = **planes;
    DecodedFrame frame = take_pooled_frame(pool, yuv.width(), yuv.height());
    yuv.convert(frame.pixels.data());
    return std::optional<DecodedFrame>(std::move(frame));
  }

  bool hands_out_planes() const override { return true; }

  Result<std::optional<YuvFrame>, PlatformDecodeError> decode_planes(std::span<const std::uint8_t> payload,
                                                                    bool render) override {
    if (payload.empty()) return std::optional<YuvFrame>();
    if (auto fitted = fit_threads_to(payload); !fitted) return unexpected(std::move(fitted.error()));
    if (auto fed = feed(payload); !fed) return unexpected(std::move(fed.error()));
    FramePtr picture = drain(render);
    if (!picture) return std::optional<YuvFrame>();
    return planes_of(std::move(picture));
  }

 private:
  // Keeps a reference on a decoded picture's buffers while its planes are read.
  struct AvFrameKeeper final : PlaneKeeper {
    explicit AvFrameKeeper(FramePtr held) : frame(std::move(held)) {}
    FramePtr frame;
  };

  // The thread count is fixed when a context opens, and the picture size is
  // known only from the stream: when a sequence parameter set announces a
  // size that wants another count, a new context starts with it. A new
  // sequence starts decoding afresh anyway, and pictures already handed out
  // keep their own references on their buffers.
  Status<PlatformDecodeError> fit_threads_to(std::span<const std::uint8_t> payload) {
    const auto size = visible_picture_size(codec_, payload);
    if (!size) return Ok{};
    const int wanted = slice_threads_for(*size);
    if (wanted == slice_threads_) return Ok{};
    auto reopened = open_context(codec_, wanted);
    if (!reopened) return unexpected(std::move(reopened.error()));
    context_ = std::move(*reopened);
    slice_threads_ = wanted;
    return Ok{};
  }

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
      drain(false);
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

  // Takes every picture the decoder has ready and returns a reference on the
  // last undamaged one when `render` is set. A picture the decoder had to
  // patch up (damaged or truncated data) is not shown; the decoder still
  // keeps it as a reference.
  FramePtr drain(bool render) {
    FramePtr last;
    for (int output = 0; output < kMaxOutputsPerDrain; ++output) {
      if (avcodec_receive_frame(context_.get(), frame_.get()) < 0) break;  // normally: needs more input
      const bool damaged = frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0;
      if (render && !damaged) {
        if (!last) last.reset(av_frame_alloc());
        if (last) {
          av_frame_unref(last.get());
          av_frame_move_ref(last.get(), frame_.get());
        }
      }
      av_frame_unref(frame_.get());
    }
    return last;
  }

  // The picture's planes in memory, held by the returned frame: hardware
  // surfaces are copied down first, layouts other than 8-bit 4:2:0 rescaled.
  std::optional<YuvFrame> planes_of(FramePtr decoded) {
    if (decoded->format == AV_PIX_FMT_VAAPI) {
      FramePtr in_memory(av_frame_alloc());
      if (!in_memory || av_hwframe_transfer_data(in_memory.get(), decoded.get(), 0) < 0) return std::nullopt;
      decoded = std::move(in_memory);
    }
    if (decoded->format != AV_PIX_FMT_YUV420P && decoded->format != AV_PIX_FMT_YUVJ420P &&
        decoded->format != AV_PIX_FMT_NV12) {
      decoded = rescaled(*decoded);
      if (!decoded) return std::nullopt;
    }
    const auto planes = yuv420_planes(*decoded);
    if (!planes) return std::nullopt;
    return YuvFrame(*planes, YuvFormula::kBt601, std::make_unique<AvFrameKeeper>(std::move(decoded)));
  }

  // The frame's 4:2:0 planes, when it is 8-bit 4:2:0 of a size we accept.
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
        return std::nullopt;
    }
  }

  // `frame` rescaled to 8-bit planar 4:2:0 (10-bit, 4:2:2, ... streams), in
  // a picture of its own (the scaler's output buffer is reused only once no
  // earlier picture holds it).
  FramePtr rescaled(const AVFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0) return nullptr;
    scaler_.reset(sws_getCachedContext(scaler_.release(), frame.width, frame.height,
                                       static_cast<AVPixelFormat>(frame.format), frame.width, frame.height,
                                       AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr));
    if (!scaler_) return nullptr;
    if (!rescaled_ || rescaled_->width != frame.width || rescaled_->height != frame.height) {
      rescaled_.reset(av_frame_alloc());
      if (!rescaled_) return nullptr;
      rescaled_->format = AV_PIX_FMT_YUV420P;
      rescaled_->width = frame.width;
      rescaled_->height = frame.height;
      if (av_frame_get_buffer(rescaled_.get(), 0) < 0) {
        rescaled_.reset();
        return nullptr;
      }
    }
    if (av_frame_make_writable(rescaled_.get()) < 0) return nullptr;
    sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, rescaled_->data, rescaled_->linesize);
    return FramePtr(av_frame_clone(rescaled_.get()));
  }

  VideoCodec codec_;
  CodecContextPtr context_;
  int slice_threads_;
  PacketPtr packet_;
  FramePtr frame_;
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
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return unexpected(PlatformDecodeError{"cannot allocate the decoder"});
  // Streams up to 1080p are the common case; a larger one reopens (see fit_threads_to).
  auto context = open_context(codec, 1);
  if (!context) return unexpected(std::move(context.error()));
  return std::unique_ptr<PlatformDecoder>(
      new FfmpegDecoder(codec, std::move(*context), 1, std::move(packet), std::move(frame)));
}

}  // namespace quillonex::desktop
