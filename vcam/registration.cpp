#include "vcam/registration.h"

#include <array>
#include <cwchar>
#include <new>

#include "vcam/com_base.h"
#include "vcam/guids.h"

namespace quillonex::vcam {

std::wstring clsid_text(const GUID& clsid) {
  std::array<wchar_t, 40> text{};
  std::swprintf(text.data(), text.size(), L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(clsid.Data1), clsid.Data2, clsid.Data3, clsid.Data4[0], clsid.Data4[1],
                clsid.Data4[2], clsid.Data4[3], clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
  return text.data();
}

namespace {

constexpr wchar_t kCategoryInstances[] = L"CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\";
constexpr const wchar_t* kLegacyNames[] = {L"Quillonex Virtual Camera", L"Harbinova Virtual Camera", L"Harbinova"};
constexpr DWORD kModulePathCapacity = 1024;

struct ComApartment {
  bool initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  ~ComApartment() {
    if (initialised) CoUninitialize();
  }
};

class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY* put() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Creates or opens HKCR\<path> and sets one REG_SZ value (null name: the
// default value), stored with its terminating NUL.
LSTATUS write_string(const std::wstring& path, const wchar_t* value_name, const std::wstring& value) {
  RegistryKey key;
  const LSTATUS created = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_WRITE, nullptr, key.put(), nullptr);
  if (created != ERROR_SUCCESS) return created;
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key.get(), value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
}

// The DLL's own path; empty when it cannot be read whole. A path that
// fills the buffer was cut short, and registering it would point COM at
// another file. The UTF-16 is kept as it is (the registry takes UTF-16), so
// the registered path is the one the system loaded.
std::wstring module_path() {
  std::array<wchar_t, kModulePathCapacity> path{};
  const DWORD length = GetModuleFileNameW(module::handle(), path.data(), kModulePathCapacity);
  if (length == 0 || length >= kModulePathCapacity) return {};
  return std::wstring(path.data(), length);
}

HRESULT write_class_keys() {
  const std::wstring path = module_path();
  if (path.empty()) return E_FAIL;
  const std::wstring class_key = L"CLSID\\" + clsid_text(kFilterClsid);
  const std::wstring server_key = class_key + L"\\InprocServer32";
  const struct {
    const std::wstring& key;
    const wchar_t* name;
    std::wstring value;
  } values[] = {
      {class_key, nullptr, kDeviceName},
      {server_key, nullptr, path},
      {server_key, L"ThreadingModel", L"Both"},
  };
  for (const auto& value : values) {
    const LSTATUS status = write_string(value.key, value.name, value.value);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  }
  return S_OK;
}

void remove_legacy_instances(IFilterMapper2& mapper) {
  for (const wchar_t* name : kLegacyNames) {
    mapper.UnregisterFilter(&CLSID_VideoInputDeviceCategory, name, kFilterClsid);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(kCategoryInstances) + name).c_str());
  }
}

ComPtr<IFilterMapper2> create_mapper(HRESULT& result) {
  ComPtr<IFilterMapper2> mapper;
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

  ComPtr<IMoniker> moniker;
  return mapper.RegisterFilter(kFilterClsid, kDeviceName, moniker.put(), &CLSID_VideoInputDeviceCategory,
                               kDeviceName, &filter);
}

// Removes every trace of the camera: the device entries under the current
// and the legacy names (when the system filter mapper is available) and the
// class keys. Call inside a COM apartment; never fails.
void remove_registration() {
  HRESULT result = S_OK;
  ComPtr<IFilterMapper2> mapper = create_mapper(result);
  if (mapper) remove_legacy_instances(*mapper);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + clsid_text(kFilterClsid)).c_str());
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
  ComApartment apartment;
  RegistrationRollback rollback;
  const HRESULT keys = write_class_keys();
  if (FAILED(keys)) return keys;
  HRESULT result = S_OK;
  ComPtr<IFilterMapper2> mapper = create_mapper(result);
  if (FAILED(result) || !mapper) return FAILED(result) ? result : E_FAIL;
  remove_legacy_instances(*mapper);
  const HRESULT registered = register_device(*mapper);
  if (SUCCEEDED(registered)) rollback.dismiss();
  return registered;
}

}  // namespace

}  // namespace quillonex::vcam

using namespace quillonex::vcam;

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return guard_allocation(register_server); }

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  guard_allocation([] {
    ComApartment apartment;
    remove_registration();
    return S_OK;
  });
  return S_OK;
}
