// Self-registration of the virtual camera: the COM class keys under
// HKEY_CLASSES_ROOT\CLSID and the device entry in the video input device
// category written by the system filter mapper; unregistration removes both
// and earlier entries under the legacy names. Run once by an administrator
// (DllRegisterServer / DllUnregisterServer); not meant to run concurrently.
#pragma once

#include <string>

#include "vcam/dshow_headers.h"

namespace quillonex::vcam {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::wstring clsid_text(const GUID& clsid);

}  // namespace quillonex::vcam
