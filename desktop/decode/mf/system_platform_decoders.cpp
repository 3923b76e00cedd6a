// On Windows the chain's platform decoder is Media Foundation.
#include "desktop/decode/mf/mf_decoders.h"
#include "platform/debug_output.h"

namespace quillonex::desktop {

std::shared_ptr<PlatformDecoders> system_platform_decoders() {
  // Debug lines go to the system debugger output until the receiver's log
  // is built for Windows.
  static const auto decoders = std::make_shared<mf::MfDecoders>(
      [](std::string_view line) { platform::debug_output("quillonex_desktop", line); });
  return decoders;
}

}  // namespace quillonex::desktop
