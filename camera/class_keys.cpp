#include "camera/class_keys.h"

#include <array>
#include <cwchar>

#include "camera/module.h"

namespace quillonex::camera {

namespace {

constexpr DWORD kModulePathCapacity = 1024;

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

}  // namespace

std::wstring clsid_text(const GUID& clsid) {
  std::array<wchar_t, 40> text{};
  std::swprintf(text.data(), text.size(), L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(clsid.Data1), clsid.Data2, clsid.Data3, clsid.Data4[0], clsid.Data4[1],
                clsid.Data4[2], clsid.Data4[3], clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
  return text.data();
}

HRESULT write_class_keys(const GUID& clsid, const wchar_t* name) {
  const std::wstring path = module_path();
  if (path.empty()) return E_FAIL;
  const std::wstring class_key = L"CLSID\\" + clsid_text(clsid);
  const std::wstring server_key = class_key + L"\\InprocServer32";
  const struct {
    const std::wstring& key;
    const wchar_t* name;
    std::wstring value;
  } values[] = {
      {class_key, nullptr, name},
      {server_key, nullptr, path},
      {server_key, L"ThreadingModel", L"Both"},
  };
  for (const auto& value : values) {
    const LSTATUS status = write_string(value.key, value.name, value.value);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  }
  return S_OK;
}

void remove_class_keys(const GUID& clsid) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + clsid_text(clsid)).c_str());
}

}  // namespace quillonex::camera
