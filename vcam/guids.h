// The identifiers of the virtual camera and its registration.
#pragma once

#include "vcam/dshow_headers.h"

namespace quillonex::vcam {

// {F4EEC44D-81A2-4C9B-B771-5155494C4C4F}: the one class the library serves.
inline constexpr GUID kFilterClsid = {0xF4EEC44D, 0x81A2, 0x4C9B, {0xB7, 0x71, 0x51, 0x55, 0x49, 0x4C, 0x4C, 0x4F}};

inline constexpr wchar_t kDeviceName[] = L"Harbinova";
inline constexpr wchar_t kPinName[] = L"Capture";
inline constexpr wchar_t kVendorInfo[] = L"Quillonex Project";

}  // namespace quillonex::vcam
