// The camera's frame rate in the two kinds of graph capture programs build,
// measured against the rate the publisher published in the same run:
//   grabber   camera -> Wine's Sample Grabber -> Null Renderer, at the
//             camera's default format (1920 x 1080 RGB32), with the graph's
//             reference clock (the renderer presents each sample at its time)
//   no-clock  the same graph without a reference clock
//   sink      camera -> a sink that takes samples as they arrive (640 x 480 RGB24)
// A publisher process publishes 1920 x 1080 pictures every 30 ms throughout.
// Run by hand (not part of the suite); prints one line per graph.
// Usage: vcam_frame_rate.exe [seconds per graph, default 5]
#include <qedit.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/shared_memory.h"
#include "shared/shared_frame.h"
#include "test_sink.h"
#include "wine_support.h"

namespace quillonex::vcam::testing {
namespace {

using namespace std::chrono_literals;
namespace sf = quillonex::shared_frame;

class CountingCallback final : public ISampleGrabberCB {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISampleGrabberCB)) {
      *out = static_cast<ISampleGrabberCB*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the caller's stack, beyond the graph.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SampleCB(double, IMediaSample*) override {
    ++samples;
    return S_OK;
  }
  STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return S_OK; }
  std::atomic<long> samples{0};
};

std::uint64_t published_sequence() {
  auto section = platform::SharedMemory::open_read_only(sf::kSectionBaseName, sf::kSectionSize);
  return section ? sf::load_header(*sf::header_of(section->data())).sequence : 0;
}

// Runs the graph, lets it settle for a second, then counts for `seconds`.
template <class Count>
void measure(const char* name, IMediaControl& control, Count count, int seconds) {
  if (FAILED(control.Run())) {
    std::printf("%-9s the graph does not run\n", name);
    return;
  }
  std::this_thread::sleep_for(1s);
  const long delivered_before = count();
  const std::uint64_t published_before = published_sequence();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long delivered = count() - delivered_before;
  const std::uint64_t published = published_sequence() - published_before;
  control.Stop();
  std::printf("%-9s delivered %6.1f pictures/s, published %6.1f pictures/s\n", name, delivered / elapsed,
              static_cast<double>(published) / elapsed);
}

void grabber_graph(bool with_clock, int seconds) {
  CountingCallback callback;
  camera::ComPtr<IGraphBuilder> graph;
  camera::ComPtr<ICaptureGraphBuilder2> builder;
  camera::ComPtr<IBaseFilter> camera = bind_camera();
  camera::ComPtr<IBaseFilter> grabber, renderer;
  camera::ComPtr<ISampleGrabber> grabbing;
  camera::ComPtr<IMediaControl> control;
  if (!camera ||
      FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.put_void())) ||
      FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                              builder.put_void())) ||
      FAILED(CoCreateInstance(kSampleGrabberClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber.put_void())) ||
      FAILED(CoCreateInstance(kNullRendererClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.put_void())) ||
      FAILED(builder->SetFiltergraph(graph.get())) || FAILED(graph->AddFilter(camera.get(), L"Harbinova")) ||
      FAILED(graph->AddFilter(grabber.get(), L"Grabber")) || FAILED(graph->AddFilter(renderer.get(), L"Null")) ||
      FAILED(grabber.query(IID_ISampleGrabber, grabbing)) || FAILED(grabbing->SetCallback(&callback, 0)) ||
      FAILED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.get(), grabber.get(),
                                   renderer.get())) ||
      FAILED(graph.query(IID_IMediaControl, control))) {
    std::printf("grabber graph could not be built\n");
    return;
  }
  if (!with_clock) {
    camera::ComPtr<IMediaFilter> timing;
    if (FAILED(graph.query(IID_IMediaFilter, timing)) || FAILED(timing->SetSyncSource(nullptr))) {
      std::printf("the graph's clock could not be removed\n");
      return;
    }
  }
  measure(with_clock ? "grabber" : "no-clock", *control, [&] { return callback.samples.load(); }, seconds);
  grabbing->SetCallback(nullptr, 0);
}

void sink_graph(int seconds) {
  camera::ComPtr<IGraphBuilder> graph;
  camera::ComPtr<IBaseFilter> camera = bind_camera();
  TestSink* sink = nullptr;
  camera::ComPtr<IBaseFilter> sink_filter = create_test_sink(&sink);
  camera::ComPtr<IPin> output;
  camera::ComPtr<IMediaControl> control;
  if (camera) camera->FindPin(L"Capture", output.put());
  if (!camera || !output ||
      FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.put_void())) ||
      FAILED(graph->AddFilter(camera.get(), L"Harbinova")) || FAILED(graph->AddFilter(sink_filter.get(), L"Sink")) ||
      FAILED(graph->ConnectDirect(output.get(), sink->input_pin(), nullptr)) ||
      FAILED(graph.query(IID_IMediaControl, control))) {
    std::printf("sink graph could not be built\n");
    return;
  }
  measure("sink", *control, [&] { return static_cast<long>(sink->snapshot().samples); }, seconds);
}

int run(int seconds) {
  const VcamLibrary& library = vcam_library();
  if (library.register_server == nullptr || FAILED(library.register_server())) {
    std::fprintf(stderr, "vcam_frame_rate: cannot register the camera DLL\n");
    return 1;
  }
  {
    PublisherProcess publisher(1920, 1080, static_cast<unsigned>(seconds * 3 + 10) * 1000);
    if (!publisher.started()) {
      std::fprintf(stderr, "vcam_frame_rate: the publisher did not start\n");
    } else {
      std::this_thread::sleep_for(1s);
      grabber_graph(true, seconds);
      grabber_graph(false, seconds);
      sink_graph(seconds);
    }
  }
  library.unregister_server();
  return 0;
}

}  // namespace
}  // namespace quillonex::vcam::testing

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  if (seconds < 1 || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  const int status = quillonex::vcam::testing::run(seconds);
  CoUninitialize();
  return status;
}
