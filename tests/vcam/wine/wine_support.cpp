/*
 * Wraps the Windows calls the tests rely on: loading a COM DLL, reading and writing
 * HKEY_CLASSES_ROOT, listing capture devices and running a publisher as a child process.
 * Build-tree paths go through wine_path before a Windows call sees them. Device listing and
 * binding use COM, so the calling thread must have initialised it beforehand. Failures come back
 * as null, empty or nullopt values, which callers have to check.
 */
#include "wine_support.h"

#include <array>

namespace quillonex::vcam::testing {

// Wine maps drive Z: to the Unix root by default, so the path must be absolute. Bytes are widened
// one at a time, which holds for ASCII names.
std::wstring wine_path(const char* unix_path) {
  std::wstring path = L"Z:";
  for (const char* c = unix_path; *c != '\0'; ++c) path.push_back(*c == '/' ? L'\\' : static_cast<wchar_t>(*c));
  return path;
}

ComServerDll load_com_server_dll(const char* unix_path) {
  ComServerDll loaded;
  loaded.path = wine_path(unix_path);
  loaded.module = LoadLibraryW(loaded.path.c_str());
  // After a failed load the path is still set, for use in a message, and all four exports stay
  // null.
  if (loaded.module == nullptr) return loaded;
  auto find = [&](const char* name, auto& function) {
    // The cast target is taken from the field itself, so one lambda serves exports of different
    // signatures. An export the DLL lacks leaves its field null.
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
        reinterpret_cast<void*>(GetProcAddress(loaded.module, name)));
  };
  find("DllGetClassObject", loaded.get_class_object);
  find("DllCanUnloadNow", loaded.can_unload_now);
  find("DllRegisterServer", loaded.register_server);
  find("DllUnregisterServer", loaded.unregister_server);
  return loaded;
}

const VcamLibrary& vcam_library() {
  // The first call decides: a failed load is kept as well and not tried again.
  static const VcamLibrary library = load_com_server_dll(QUILLONEX_VCAM_DLL);
  return library;
}

bool classes_key_exists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::optional<std::wstring> classes_string(const std::wstring& path, const wchar_t* name) {
  std::array<wchar_t, 2048> value{};
  // The size is in bytes and holds back one wchar_t of the zeroed array: 4096 - 2 = 4094. A longer
  // value makes the read fail and gives nullopt.
  DWORD bytes = sizeof(value) - sizeof(wchar_t);
  DWORD type = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, &type, value.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value.data());
}

void write_classes_string(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  // REG_SZ data is sized in bytes with its terminator: "ab" is stored as (2 + 1) * 2 = 6 bytes.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

std::vector<Device> video_input_devices() {
  std::vector<Device> devices;
  camera::ComPtr<ICreateDevEnum> enumerator;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              enumerator.put_void()))) {
    return devices;
  }
  camera::ComPtr<IEnumMoniker> monikers;
  // S_FALSE and no enumerator for an empty category.
  if (enumerator->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0) != S_OK || !monikers) {
    return devices;
  }
  camera::ComPtr<IMoniker> moniker;
  while (monikers->Next(1, moniker.put(), nullptr) == S_OK) {
    Device device{L"", moniker};
    camera::ComPtr<IPropertyBag> properties;
    // A device whose properties cannot be read is still listed, with an empty name.
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, properties.put_void()))) {
      VARIANT name;
      VariantInit(&name);
      if (SUCCEEDED(properties->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) {
        // Copied here because VariantClear below frees the BSTR.
        device.friendly_name = name.bstrVal;
      }
      VariantClear(&name);
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

camera::ComPtr<IBaseFilter> bind_camera() {
  camera::ComPtr<IBaseFilter> filter;
  for (const Device& device : video_input_devices()) {
    if (device.friendly_name != L"Harbinova") continue;
    // Only the first match is tried, so a null result means either no such device or a failed
    // bind.
    device.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.put_void());
    break;
  }
  return filter;
}

PublisherProcess::PublisherProcess(unsigned width, unsigned height, unsigned milliseconds, bool numbered)
    : stop_event_(CreateEventW(nullptr, TRUE, FALSE, L"QuillonexTestPublisherStop")) {
  // The event has a fixed name, so CreateEventW may open an existing one that is still signalled.
  // Resetting it before the child starts keeps an earlier stop from applying to this run.
  if (stop_event_ != nullptr) ResetEvent(stop_event_);
  const std::wstring program = wine_path(QUILLONEX_TEST_PUBLISHER);
  std::wstring command = L"\"" + program + L"\" " + std::to_wstring(width) + L" " + std::to_wstring(height) +
                         L" " + std::to_wstring(milliseconds) + (numbered ? L" numbered" : L"");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write to the command line, hence the mutable buffer.
  if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &info)) {
    CloseHandle(info.hThread);
    process_ = info.hProcess;
  }
}

PublisherProcess::~PublisherProcess() {
  stop();
  if (stop_event_ != nullptr) CloseHandle(stop_event_);
}

DWORD PublisherProcess::stop() {
  if (stop_event_ != nullptr) SetEvent(stop_event_);
  // Reached when the process never started or was already stopped or killed, which lets the
  // destructor call stop() in any state.
  if (process_ == nullptr) return static_cast<DWORD>(-1);
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  CloseHandle(process_);
  process_ = nullptr;
  return code;
}

void PublisherProcess::kill() {
  if (process_ == nullptr) return;
  TerminateProcess(process_, 9);
  // TerminateProcess only begins the ending; the wait makes sure the process is gone on return.
  WaitForSingleObject(process_, INFINITE);
  CloseHandle(process_);
  process_ = nullptr;
}

}  // namespace quillonex::vcam::testing
