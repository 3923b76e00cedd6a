// Several platform decoders in order of preference, seen by the decoder chain
// as one. On Windows: Media Foundation first, then libavcodec, which decodes
// what the PC's transforms cannot (HEVC needs a separately installed
// extension there).
//
// Per codec, the first decoder set whose probe finds a decoder is the one
// used for that codec; the choice is made once, on first need, so that the
// chain's labels always name the decoder that actually decodes. When none
// finds one, the first set answers (its create reports why). With no sets at
// all nothing is available and H.264 goes to the chain's software decoder.
// Thread-safe, like every PlatformDecoders.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "desktop/decode/platform_decoder.h"

namespace quillonex::desktop {

class OrderedPlatformDecoders final : public PlatformDecoders {
 public:
  explicit OrderedPlatformDecoders(std::vector<std::shared_ptr<PlatformDecoders>> in_order);

  // The first set's initial label; each codec's label and warning from the
  // set chosen for it.
  PlatformDecoderLabels labels() const override;
  DecoderProbe probe(VideoCodec codec) override;
  Result<std::unique_ptr<PlatformDecoder>, PlatformDecodeError> create(VideoCodec codec) override;

 private:
  struct Choice {
    PlatformDecoders* decoders = nullptr;
    DecoderProbe probe;
  };
  Choice choice(VideoCodec codec) const;

  std::vector<std::shared_ptr<PlatformDecoders>> in_order_;
  mutable std::mutex lock_;
  mutable std::optional<Choice> h264_;
  mutable std::optional<Choice> hevc_;
};

// The order a user asked for (the QUILLONEX_DECODERS variable): `text` is a
// comma-separated list of entries of `names`, e.g. "ffmpeg,mf", or "none" for
// no platform decoder at all. The positions in `names`, in the order given;
// nothing when the text names anything else or repeats a name.
std::optional<std::vector<std::size_t>> decoder_order(std::string_view text, std::span<const std::string_view> names);

}  // namespace quillonex::desktop
