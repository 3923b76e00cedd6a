// Self-registration of the DirectShow camera: the COM class keys
// (class_keys.h) and the device entry in the video input device category
// written by the system filter mapper; unregistration removes both and
// earlier entries under the legacy names. Run once by an administrator
// (DllRegisterServer / DllUnregisterServer); not meant to run concurrently.
#include <new>

#include "camera/class_keys.h"
#include "camera/com_base.h"
#include "vcam/dshow_headers.h"
#include "vcam/guids.h"

namespace quillonex::vcam {

namespace {

constexpr wchar_t kCategoryInstances[] = L"CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\";
constexpr const wchar_t* kLegacyNames[] = {L"Quillonex Virtual Camera", L"Harbinova Virtual Camera", L"Harbinova"};

void remove_legacy_instances(IFilterMapper2& mapper) {
  for (const wchar_t* name : kLegacyNames) {
    mapper.UnregisterFilter(&CLSID_VideoInputDeviceCategory, name, kFilterClsid);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(kCategoryInstances) + name).c_str());
  }
}

camera::ComPtr<IFilterMapper2> create_mapper(HRESULT& result) {
  camera::ComPtr<IFilterMapper2> mapper;
  result = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            mapper.put_void());
  return mapper;
}

HRESULT register_device(IFilterMapper2& mapper) {
  REGPINTYPES media_types[] = {
      {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
  };
  REGFILTERPINS2 pin{};
  pin.dwFlags = REG_PINFLAG_B_OUTPUT;
  pin.cInstances = 1;
  pin.nMediaTypes = 2;
  pin.lpMediaType = media_types;
  pin.nMediums = 0;
  pin.lpMedium = nullptr;
  pin.clsPinCategory = &PIN_CATEGORY_CAPTURE;

  REGFILTER2 filter{};
  filter.dwVersion = 2;
  filter.dwMerit = MERIT_DO_NOT_USE;
  filter.cPins2 = 1;
  filter.rgPins2 = &pin;

  camera::ComPtr<IMoniker> moniker;
  return mapper.RegisterFilter(kFilterClsid, kDeviceName, moniker.put(), &CLSID_VideoInputDeviceCategory,
                               kDeviceName, &filter);
}

// Removes every trace of the camera: the device entries under the current
// and the legacy names (when the system filter mapper is available) and the
// class keys. Call inside a COM apartment; never fails.
void remove_registration() {
  HRESULT result = S_OK;
  camera::ComPtr<IFilterMapper2> mapper = create_mapper(result);
  if (mapper) remove_legacy_instances(*mapper);
  camera::remove_class_keys(kFilterClsid);
}

// Undoes a registration that did not complete, so that a failed
// DllRegisterServer leaves no class keys pointing COM at this DLL and no
// half-written device entry: armed before the first key is written,
// dismissed only once the device entry is in place. Lives inside the COM
// apartment.
class RegistrationRollback {
 public:
  RegistrationRollback() = default;
  RegistrationRollback(const RegistrationRollback&) = delete;
  RegistrationRollback& operator=(const RegistrationRollback&) = delete;
  ~RegistrationRollback() {
    if (!armed_) return;
    try {
      remove_registration();
    } catch (const std::bad_alloc&) {
      // Only the key path allocates; without memory nothing more can be undone.
    }
  }
  void dismiss() { armed_ = false; }

 private:
  bool armed_ = true;
};

HRESULT register_server() {
  camera::ComApartment apartment;
  RegistrationRollback rollback;
  const HRESULT keys = camera::write_class_keys(kFilterClsid, kDeviceName);
  if (FAILED(keys)) return keys;
  HRESULT result = S_OK;
  camera::ComPtr<IFilterMapper2> mapper = create_mapper(result);
  if (FAILED(result) || !mapper) return FAILED(result) ? result : E_FAIL;
  remove_legacy_instances(*mapper);
  const HRESULT registered = register_device(*mapper);
  if (SUCCEEDED(registered)) rollback.dismiss();
  return registered;
}

}  // namespace

}  // namespace quillonex::vcam

using namespace quillonex;
using namespace quillonex::vcam;

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return camera::guard_allocation(register_server); }

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  camera::guard_allocation([] {
    camera::ComApartment apartment;
    remove_registration();
    return S_OK;
  });
  return S_OK;
}
