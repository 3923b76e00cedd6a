// The DLL's entry points: DllMain, DllGetClassObject and DllCanUnloadNow
// (registration lives in registration.cpp). Exported through
// quillonex_vcam.def, which lists the COM exports; DllMain is the entry point.
#include "vcam/module.h"

#include <atomic>

#include "vcam/class_factory.h"
#include "vcam/com_base.h"
#include "vcam/guids.h"

namespace quillonex::vcam::module {
namespace {

std::atomic<HMODULE> module_handle{nullptr};
std::atomic<LONG> live_objects{0};

}  // namespace

HMODULE handle() { return module_handle.load(); }
void object_created() { live_objects.fetch_add(1); }
void object_destroyed() { live_objects.fetch_sub(1); }
LONG object_count() { return live_objects.load(); }

void remember_handle(HMODULE handle) { module_handle.store(handle); }

}  // namespace quillonex::vcam::module

using namespace quillonex::vcam;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    module::remember_handle(instance);
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  if (is_null(clsid) || is_null(iid) || out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, kFilterClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return create_class_factory(iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return module::object_count() == 0 ? S_OK : S_FALSE; }
