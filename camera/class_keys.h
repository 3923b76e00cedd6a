// The COM class keys a camera DLL registers under HKEY_CLASSES_ROOT\CLSID:
// its class's name, the DLL's own path as the in-process server and the
// "Both" threading model. Shared by the DirectShow and the Media Foundation
// DLL; each adds what its kind of camera needs on top. Run by registration
// only (an administrator, once), never concurrently.
#pragma once

#include <string>

#include "camera/com_headers.h"

namespace quillonex::camera {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::wstring clsid_text(const GUID& clsid);

// Writes "CLSID\{clsid}" (default value `name`) and its InprocServer32 key
// (the path of the DLL that holds module::handle(), ThreadingModel "Both").
// Returns the first failure: E_FAIL when the DLL's path cannot be read whole,
// else HRESULT_FROM_WIN32 of the failing registry call. Keys written before
// a failure stay; the caller undoes them (remove_class_keys).
HRESULT write_class_keys(const GUID& clsid, const wchar_t* name);

// Deletes the "CLSID\{clsid}" tree; nothing there is not an error.
void remove_class_keys(const GUID& clsid);

// COM initialised on the calling thread for the life of this object (the
// multithreaded apartment), uninitialised again only if this object did it.
struct ComApartment {
  bool initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  ComApartment() = default;
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (initialised) CoUninitialize();
  }
};

}  // namespace quillonex::camera
