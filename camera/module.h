// Library-wide state of a COM DLL of the camera (the DirectShow and the Media
// Foundation DLL each link their own copy): the module handle remembered at
// attach, and the object count (every live COM object the library created plus
// LockServer locks) that DllCanUnloadNow reports. Both are process-wide and
// used from any thread; the count is changed only with interlocked steps.
#pragma once

#include "camera/com_headers.h"

namespace quillonex::camera::module {

HMODULE handle();
void object_created();
void object_destroyed();
LONG object_count();
// Called once by DllMain on process attach.
void remember_handle(HMODULE handle);

}  // namespace quillonex::camera::module
