// Looks at an installation as Windows programs see it; the package tests run
// it under Wine in the prefix the setup installed into.
//   package_probe cameras        the friendly names of the video input devices
//                                (what a DirectShow client lists), one a line
//   package_probe version FILE   FILE's version resource: one "Name=value"
//                                line per string, and FixedFileVersion=a.b.c.d
// Exit code 0 when it could look, 1 otherwise (the reason on standard error).
#include <windows.h>

#include <dshow.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string result(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring wide(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring result(static_cast<std::size_t>(size - 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), size);
  return result;
}

// Releases a COM interface when the scope ends.
template <class Interface>
struct Owned {
  Interface* pointer = nullptr;
  ~Owned() {
    if (pointer) pointer->Release();
  }
  Interface* operator->() const { return pointer; }
};

int list_cameras() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::fprintf(stderr, "package_probe: COM did not start\n");
    return 1;
  }
  int status = 0;
  {
    Owned<ICreateDevEnum> devices;
    Owned<IEnumMoniker> monikers;
    HRESULT result = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                      reinterpret_cast<void**>(&devices.pointer));
    if (FAILED(result)) {
      std::fprintf(stderr, "package_probe: no system device enumerator (0x%08lx)\n", result);
      status = 1;
    } else if (result = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers.pointer, 0);
               result == S_OK) {
      // S_FALSE: the category is empty, which is an answer too.
      IMoniker* moniker = nullptr;
      while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        Owned<IMoniker> owned_moniker{moniker};
        Owned<IPropertyBag> properties;
        VARIANT name;
        VariantInit(&name);
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                             reinterpret_cast<void**>(&properties.pointer))) &&
            SUCCEEDED(properties->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) {
          std::printf("%s\n", utf8(name.bstrVal).c_str());
        } else {
          std::printf("(a device without a friendly name)\n");
        }
        VariantClear(&name);
      }
    } else if (FAILED(result)) {
      std::fprintf(stderr, "package_probe: the video input category cannot be listed (0x%08lx)\n", result);
      status = 1;
    }
  }
  CoUninitialize();
  return status;
}

int print_version(const char* file_name) {
  const std::wstring file = wide(file_name);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  std::vector<unsigned char> info(size);
  if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, info.data())) {
    std::fprintf(stderr, "package_probe: %s has no version resource (error %lu)\n", file_name, GetLastError());
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    std::printf("FixedFileVersion=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
  }
  for (const wchar_t* name : {L"ProductName", L"ProductVersion", L"FileVersion", L"CompanyName", L"FileDescription",
                              L"OriginalFilename"}) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    if (VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) && value) {
      std::printf("%s=%s\n", utf8(name).c_str(), utf8(value).c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "cameras" && argc == 2) return list_cameras();
  if (command == "version" && argc == 3) return print_version(argv[2]);
  std::fprintf(stderr, "usage: package_probe cameras | package_probe version FILE\n");
  return 2;
}
