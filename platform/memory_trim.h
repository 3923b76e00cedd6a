// Hands memory the process no longer uses back to the system: the working
// set trim done when a session ends, on Stop, on minimize and when the
// preview is hidden. Windows: SetProcessWorkingSetSizeEx(-1, -1) on the
// current process; POSIX: malloc_trim(0). Any thread; never fails loudly.
#pragma once

namespace quillonex::platform {

void trim_working_set();

}  // namespace quillonex::platform
