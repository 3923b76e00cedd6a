/*
 * Counts the buffer in wide characters with the terminator included, and returns null when the
 * allocation fails.
 */
#include "camera/com_base.h"

#include <cwchar>

namespace quillonex::camera {

LPWSTR co_task_copy(const wchar_t* text) {
  const std::size_t units = std::wcslen(text) + 1;
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(units * sizeof(wchar_t)));
  if (copy != nullptr) std::wmemcpy(copy, text, units);
  return copy;
}

}  // namespace quillonex::camera
