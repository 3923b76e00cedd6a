#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <memory>

#include "platform/win32/wide_text.h"

namespace quillonex::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long a quiet run waits on the process before looking at the pipes
// again (anonymous pipes cannot be waited on together with the process).
constexpr DWORD kPipeCheckMs = 10;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

std::string system_text(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  std::string message = win32::narrow(text).value_or(std::string());
  if (message.empty()) message = "system error";
  return message + " (os error " + std::to_string(error) + ")";
}

ProcessFailure failure(ProcessFailure::Kind kind, DWORD error) { return ProcessFailure{kind, system_text(error)}; }

// Appends `argument` so that CommandLineToArgvW and the C run time read it
// back unchanged: quotes around anything with blanks or quotes, backslashes
// doubled only where they precede a quote.
void append_argument(std::wstring& line, std::wstring_view argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Moves what is waiting in `pipe` into `out`; false once nothing more can come.
bool read_available(HANDLE pipe, std::string& out) {
  char chunk[16384];
  for (;;) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return false;  // closed
    if (waiting == 0) return true;
    DWORD read = 0;
    if (!ReadFile(pipe, chunk, std::min<DWORD>(waiting, sizeof chunk), &read, nullptr)) return false;
    out.append(chunk, read);
  }
}

struct AttributeList {
  std::unique_ptr<char[]> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  ~AttributeList() {
    if (list) DeleteProcThreadAttributeList(list);
  }
};

}  // namespace

Result<ProcessOutput, ProcessFailure> run_process(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments,
                                                  std::chrono::milliseconds time_limit) {
  using Kind = ProcessFailure::Kind;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE raw[2];
  if (!CreatePipe(&raw[0], &raw[1], &inheritable, 0)) return unexpected(failure(Kind::kStartFailed, GetLastError()));
  Handle out_read(raw[0]), out_write(raw[1]);
  if (!CreatePipe(&raw[0], &raw[1], &inheritable, 0)) return unexpected(failure(Kind::kStartFailed, GetLastError()));
  Handle err_read(raw[0]), err_write(raw[1]);
  SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                0, nullptr));
  if (!null_input) return unexpected(failure(Kind::kStartFailed, GetLastError()));

  // Only these three handles go to the child.
  HANDLE inherited[3] = {null_input.get(), out_write.get(), err_write.get()};
  AttributeList attributes;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attributes.storage = std::make_unique<char[]>(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.storage.get());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    return unexpected(failure(Kind::kStartFailed, GetLastError()));
  }
  attributes.list = list;
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    return unexpected(failure(Kind::kStartFailed, GetLastError()));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = list;

  const std::wstring application = program.wstring();
  std::wstring command_line;
  command_line += L'"';
  command_line += application;
  command_line += L'"';
  for (const auto& argument : arguments) append_argument(command_line, win32::widen(argument));

  PROCESS_INFORMATION started{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                      &started)) {
    return unexpected(failure(Kind::kStartFailed, GetLastError()));
  }
  Handle process(started.hProcess);
  CloseHandle(started.hThread);
  out_write.reset();
  err_write.reset();
  null_input.reset();

  ProcessOutput output;
  const auto deadline = Clock::now() + time_limit;
  for (;;) {
    read_available(out_read.get(), output.standard_output);
    read_available(err_read.get(), output.standard_error);
    const DWORD waited = WaitForSingleObject(process.get(), kPipeCheckMs);
    if (waited == WAIT_OBJECT_0) {
      read_available(out_read.get(), output.standard_output);
      read_available(err_read.get(), output.standard_error);
      DWORD code = 0;
      GetExitCodeProcess(process.get(), &code);
      output.exit_code = static_cast<int>(code);
      return output;
    }
    if (waited == WAIT_FAILED) {
      const DWORD error = GetLastError();
      TerminateProcess(process.get(), 1);
      return unexpected(failure(Kind::kFailed, error));
    }
    if (Clock::now() >= deadline) {
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), 5000);
      return unexpected(ProcessFailure{Kind::kTimedOut, {}});
    }
  }
}

}  // namespace quillonex::platform
