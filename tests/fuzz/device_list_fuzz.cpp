// The adb device list parser over arbitrary tool output: never a crash, and
// every phone it returns has a serial and a state of valid UTF-8 without
// white space.
#include <cstdlib>

#include "base/utf8.h"
#include "transport/adb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillonex;
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  for (const UsbPhone& phone : parse_device_list(output)) {
    for (const std::string& word : {phone.serial, phone.state}) {
      if (word.empty() || word.find_first_of(" \t\r\n\v\f") != std::string::npos) std::abort();
      if (utf8_lossy(word) != word) std::abort();
    }
    if (phone.model && phone.model->find('_') != std::string::npos) std::abort();
  }
  return 0;
}
