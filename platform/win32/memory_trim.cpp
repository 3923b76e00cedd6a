#include "platform/memory_trim.h"

#include <windows.h>

namespace quillonex::platform {

void trim_working_set() {
  ::SetProcessWorkingSetSizeEx(::GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1), 0);
}

}  // namespace quillonex::platform
