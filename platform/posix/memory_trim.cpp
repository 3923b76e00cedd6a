/*
 * Asks glibc to release free heap memory, with 0 bytes of padding kept at the top.
 */
#include "platform/memory_trim.h"

#include <malloc.h>

namespace quillonex::platform {

void trim_working_set() { ::malloc_trim(0); }

}  // namespace quillonex::platform
