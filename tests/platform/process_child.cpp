// A small program that process_test runs as its child, on every system:
//   process_child args A B ...   prints each argument as hex digits on its own line
//   process_child exit CODE      prints "out" / "err" and exits with CODE
//   process_child flood BYTES    writes BYTES to standard error and to standard
//                                output in turns (fills both pipes), exits 0
//   process_child hang           never exits
//   process_child descriptors    prints the numbers of its open file
//                                descriptors above 2 (POSIX; "unsupported"
//                                on Windows, whose inheritance is a handle list)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <dirent.h>
#endif

namespace {

// The arguments as UTF-8 (Windows: from the wide command line, so that the
// test sees exactly what CreateProcessW delivered).
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
    result.push_back(text);
  }
  LocalFree(wide);
  return result;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = arguments(argc, argv);
  if (args.size() < 2) return 100;
  const std::string& mode = args[1];
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      for (unsigned char c : args[i]) std::printf("%02x", c);
      std::printf("\n");
    }
    return 0;
  }
  if (mode == "exit" && args.size() > 2) {
    std::fputs("out", stdout);
    std::fputs("err", stderr);
    return std::atoi(args[2].c_str());
  }
  if (mode == "flood" && args.size() > 2) {
    const std::size_t total = std::strtoull(args[2].c_str(), nullptr, 10);
    const std::string chunk(4096, 'x');
    for (std::size_t written = 0; written < total; written += chunk.size()) {
      const std::size_t n = std::min(chunk.size(), total - written);
      std::fwrite(chunk.data(), 1, n, stderr);
      std::fwrite(chunk.data(), 1, n, stdout);
    }
    return 0;
  }
  if (mode == "descriptors") {
#ifdef _WIN32
    std::printf("unsupported");
#else
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return 101;
    while (const dirent* entry = readdir(folder)) {
      const int descriptor = std::atoi(entry->d_name);
      if (descriptor > 2 && descriptor != dirfd(folder)) std::printf("%d ", descriptor);
    }
    closedir(folder);
#endif
    return 0;
  }
  if (mode == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  return 100;
}
