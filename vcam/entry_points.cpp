// The DirectShow camera's entry points: DllMain, DllGetClassObject and
// DllCanUnloadNow (registration lives in registration.cpp). Exported through
// quillonex_vcam.def, which lists the COM exports; DllMain is the entry point.
#include "camera/class_factory.h"
#include "camera/com_base.h"
#include "camera/module.h"
#include "vcam/dshow_headers.h"
#include "vcam/filter.h"
#include "vcam/guids.h"

using namespace quillonex;
using namespace quillonex::vcam;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    camera::module::remember_handle(instance);
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  if (camera::is_null(clsid) || camera::is_null(iid) || out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, kFilterClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return camera::create_class_factory(create_filter, iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return camera::module::object_count() == 0 ? S_OK : S_FALSE; }
