#include "vcam/push_thread.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "camera/frame_fill.h"
#include "camera/frame_reader.h"
#include "camera/live_watch.h"
#include "camera/picture_wait.h"
#include "platform/debug_output.h"
#include "shared/shared_frame.h"

namespace quillonex::vcam {

namespace {

constexpr std::size_t kPushThreadStack = 256 * 1024;
constexpr char kPushThreadName[] = "quillonex-vcam-push";
constexpr char kLogTarget[] = "quillonex_vcam";

struct ComThreadScope {
  bool initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  ~ComThreadScope() {
    if (initialised) CoUninitialize();
  }
};

void push_samples(PushJob& job) {
  ComThreadScope com;
  const auto width = static_cast<std::uint32_t>(job.format.width < 0 ? -job.format.width : job.format.width);
  const auto height = static_cast<std::uint32_t>(job.format.height < 0 ? -job.format.height : job.format.height);
  const bool bottom_up = job.format.height > 0;
  const REFERENCE_TIME interval = frame_interval(job.format.fps);
  const std::uint32_t size = image_size(job.format);

  camera::SharedFrameReader reader = camera::SharedFrameReader::open_read_only();
  camera::PlaceholderCache placeholder;
  camera::LiveWatch watch;
  auto last_sample = camera::LiveWatch::Clock::now();
  std::uint64_t iteration = 0;

  while (job.running->load()) {
    if (iteration % 10 == 0) {
      if (!reader.is_open()) reader = camera::SharedFrameReader::open_read_only();
      reader.open_event();
    }
    if (iteration != 0) camera::wait_for_next_picture(reader, watch, last_sample, *job.running);
    if (!job.running->load()) break;

    camera::ComPtr<IMediaSample> sample;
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
    const camera::OutputPicture output{std::span<std::uint8_t>(buffer, size), width, height, job.format.bits_per_pixel,
                               bottom_up};
    camera::observe_section(reader, watch);
    last_sample = camera::LiveWatch::Clock::now();
    // A picture whose publisher has gone is not shown as if it were live.
    camera::fill_sample(watch.is_stale(last_sample) ? nullptr : reader.section(), placeholder, output);
    watch.delivered();

    auto [start, stop] = job.stream_time->next(interval);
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

// The thread's body. Only the placeholder buffer allocates; without memory
// the thread ends, says why on the debug output, and the graph simply
// receives no more samples.
void run_push_thread(PushJob& job) noexcept {
  try {
    push_samples(job);
  } catch (const std::exception& error) {
    platform::debug_output(kLogTarget, std::string("push thread ended: ") + error.what());
  } catch (...) {
    platform::debug_output(kLogTarget, "push thread ended by an unknown exception");
  }
}

}  // namespace

bool PushThread::start(PushJob job, PushThread& thread) {
  std::unique_ptr<platform::SizedThread> started;
  try {
    // std::function wants a copyable body; the job is shared with it alone.
    auto shared_job = std::make_shared<PushJob>(std::move(job));
    started = platform::start_thread(kPushThreadStack, kPushThreadName, [shared_job] { run_push_thread(*shared_job); });
  } catch (const std::bad_alloc&) {
    started = nullptr;
  }
  if (!started) {
    platform::debug_output(kLogTarget, "the push thread could not be started");
    return false;
  }
  thread = PushThread();
  thread.thread_ = std::move(started);
  return true;
}

}  // namespace quillonex::vcam
