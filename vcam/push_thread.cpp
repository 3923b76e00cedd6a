#include "vcam/push_thread.h"

#include <chrono>
#include <new>
#include <span>

#include "vcam/frame_fill.h"
#include "vcam/frame_reader.h"

namespace quillonex::vcam {

namespace {

constexpr SIZE_T kPushThreadStack = 256 * 1024;
constexpr wchar_t kPushThreadName[] = L"quillonex-vcam-push";

// SetThreadDescription exists from Windows 10 1607 on; looked up so that
// older systems still load the DLL.
void name_current_thread() {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto set_description =
      reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set_description != nullptr) set_description(GetCurrentThread(), kPushThreadName);
}

struct ComThreadScope {
  bool initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  ~ComThreadScope() {
    if (initialised) CoUninitialize();
  }
};

// Sample times in 100-ns units since the thread started, never repeating.
class SampleClock {
 public:
  std::pair<REFERENCE_TIME, REFERENCE_TIME> next(REFERENCE_TIME duration) {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const REFERENCE_TIME now = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
    const REFERENCE_TIME start = now > previous_start_ ? now : previous_start_ + 1;
    previous_start_ = start;
    return {start, start + duration};
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  REFERENCE_TIME previous_start_ = -1;
};

void push_samples(PushJob& job) {
  ComThreadScope com;
  const auto width = static_cast<std::uint32_t>(job.format.width < 0 ? -job.format.width : job.format.width);
  const auto height = static_cast<std::uint32_t>(job.format.height < 0 ? -job.format.height : job.format.height);
  const bool bottom_up = job.format.height > 0;
  const REFERENCE_TIME interval = frame_interval(job.format.fps);
  const std::uint32_t size = image_size(job.format);

  SharedFrameReader reader = SharedFrameReader::open_read_only();
  PlaceholderCache placeholder;
  SampleClock clock;
  std::uint64_t iteration = 0;

  while (job.running->load()) {
    if (!reader.is_open() && iteration % 10 == 0) reader = SharedFrameReader::open_read_only();
    if (iteration != 0) {
      const PacingWait wait = pacing_wait(inspect_section(reader.section()), reader.has_event());
      reader.wait(wait.on_event, wait.timeout);
    }
    if (!job.running->load()) break;

    ComPtr<IMediaSample> sample;
    if (FAILED(job.allocator->GetBuffer(sample.put(), nullptr, nullptr, 0)) || !sample) {
      Sleep(5);
      continue;
    }
    BYTE* buffer = nullptr;
    if (FAILED(sample->GetPointer(&buffer)) || buffer == nullptr || sample->GetSize() < static_cast<LONG>(size)) {
      // An allocator that hands out buffers too small would otherwise be
      // asked again at once, forever, before the first sample.
      sample.reset();
      Sleep(5);
      continue;
    }
    const OutputPicture output{std::span<std::uint8_t>(buffer, size), width, height, job.format.bits_per_pixel,
                               bottom_up};
    fill_sample(reader.section(), placeholder, output);

    auto [start, stop] = clock.next(interval);
    sample->SetActualDataLength(static_cast<LONG>(size));
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    sample->SetPreroll(FALSE);
    sample->SetDiscontinuity(iteration == 0 ? TRUE : FALSE);
    if (FAILED(job.input->Receive(sample.get()))) Sleep(10);
    sample.reset();
    ++iteration;
  }
}

DWORD WINAPI push_thread_main(void* parameter) {
  std::unique_ptr<PushJob> job(static_cast<PushJob*>(parameter));
  name_current_thread();
  try {
    push_samples(*job);
  } catch (...) {
    // Only the placeholder buffer allocates; without memory the thread ends
    // and the graph simply receives no more samples.
  }
  return 0;
}

}  // namespace

bool PushThread::start(PushJob job, PushThread& thread) {
  auto* owned = new (std::nothrow) PushJob(std::move(job));
  if (owned == nullptr) return false;
  HANDLE handle = CreateThread(nullptr, kPushThreadStack, push_thread_main, owned,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == nullptr) {
    delete owned;
    return false;
  }
  thread = PushThread();
  thread.handle_ = handle;
  return true;
}

void PushThread::join() {
  if (handle_ == nullptr) return;
  WaitForSingleObject(handle_, INFINITE);
  CloseHandle(std::exchange(handle_, nullptr));
}

}  // namespace quillonex::vcam
