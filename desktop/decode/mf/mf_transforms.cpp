/*
 * Looks up decoder transforms by codec, going through the enumeration flags in order of
 * preference. Probing stops at the first non-empty list, while activation goes on until a
 * transform really starts. Both make sure Media Foundation is started first.
 */
#include "desktop/decode/mf/mf_transforms.h"

#include <mutex>
#include <vector>

namespace quillonex::desktop::mf {
namespace {

// The activation objects MFTEnumEx hands out, each owned once; the array
// itself is the caller's to free with CoTaskMemFree.
std::vector<ComPtr<IMFActivate>> enumerate_decoders(VideoCodec codec, UINT32 flags) {
  const MFT_REGISTER_TYPE_INFO input{kMediaTypeVideo, codec == VideoCodec::Hevc ? kVideoFormatHevc : kVideoFormatH264};
  IMFActivate** array = nullptr;
  UINT32 count = 0;
  std::vector<ComPtr<IMFActivate>> found;
  // A failed enumeration looks the same to callers as one that found nothing.
  if (FAILED(MFTEnumEx(kCategoryVideoDecoder, flags, &input, nullptr, &array, &count)) || array == nullptr) {
    return found;
  }
  // adopt takes over the reference already held, without adding one, so the vector releases each
  // object once.
  for (UINT32 i = 0; i < count; ++i) found.push_back(ComPtr<IMFActivate>::adopt(array[i]));
  CoTaskMemFree(array);
  return found;
}

ComPtr<IMFTransform> first_activating(const std::vector<ComPtr<IMFActivate>>& candidates) {
  for (const auto& activate : candidates) {
    ComPtr<IMFTransform> transform;
    if (SUCCEEDED(activate->ActivateObject(__uuidof(IMFTransform), transform.put_void())) && transform) {
      return transform;
    }
  }
  // Reached when the list is empty or no candidate activates; the caller then tries its next
  // flags.
  return nullptr;
}

}  // namespace

void start_media_foundation() {
  static std::once_flag started;
  // Threads arriving during start-up wait here until it has finished.
  std::call_once(started, [] {
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    (void)MFStartup(MF_VERSION, MFSTARTUP_FULL);
  });
}

DecoderProbe probe_transforms(VideoCodec codec) {
  start_media_foundation();
  for (const UINT32 flags : {kEnumAsyncHardware, kEnumHardware}) {
    // Nothing is activated here, so a codec reported as present can still fail in
    // activate_decoder_transform.
    if (!enumerate_decoders(codec, flags).empty()) return DecoderProbe{true, true};
  }
  for (const UINT32 flags : {kEnumSoftwareFirst, kEnumEverything}) {
    if (!enumerate_decoders(codec, flags).empty()) return DecoderProbe{true, false};
  }
  return DecoderProbe{};
}

Result<ComPtr<IMFTransform>, PlatformDecodeError> activate_decoder_transform(VideoCodec codec) {
  start_media_foundation();
  for (const UINT32 flags : {kEnumSoftwareFirst, kEnumEverything}) {
    if (auto transform = first_activating(enumerate_decoders(codec, flags))) return transform;
  }
  return unexpected(PlatformDecodeError{"no Media Foundation decoder: " + hresult_text(E_FAIL)});
}

}  // namespace quillonex::desktop::mf
