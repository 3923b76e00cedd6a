// The Media Foundation camera's entry points: DllMain, DllGetClassObject,
// DllCanUnloadNow and self-registration. Exported through
// quillonex_mfcam.def; DllMain is the entry point.
//
// Registration writes the class keys alone (camera/class_keys.h): the system
// learns of the camera from the receiver, which names this class when it
// creates the virtual camera. A registration that fails half-way takes back
// what it wrote, so COM is never pointed at a half-registered class.
#include "camera/class_factory.h"
#include "camera/class_keys.h"
#include "camera/com_base.h"
#include "camera/module.h"
#include "mfcam/activate.h"
#include "mfcam/identifiers.h"

using namespace quillonex;
using namespace quillonex::mfcam;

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
  if (!IsEqualCLSID(clsid, kSourceClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return camera::create_class_factory(create_activate, iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return camera::module::object_count() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  return camera::guard_allocation([] {
    const HRESULT written = camera::write_class_keys(kSourceClsid, kCameraName);
    if (FAILED(written)) camera::remove_class_keys(kSourceClsid);
    return written;
  });
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  camera::guard_allocation([] {
    camera::remove_class_keys(kSourceClsid);
    return S_OK;
  });
  return S_OK;
}
