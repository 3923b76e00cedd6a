// A capture program as a video-conferencing application is one: it registers
// the virtual camera, finds it through the system device enumerator, streams
// it into a renderer at 640 x 480 RGB24 and, once live pictures (not the
// placeholder) arrive, writes the last one to a file as raw bottom-up BGR
// rows. The DLL is unregistered again at the end.
// Usage: vcam_capture.exe OUTPUT_FILE   (exit 0 when a live picture was written)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

#include "camera/pixel_convert.h"
#include "test_sink.h"
#include "vcam/video_format.h"
#include "wine_support.h"

namespace quillonex::vcam::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 120s;  // a first picture goes through Wine's decoder start-up
constexpr std::size_t kLiveSamples = 15;

std::vector<std::uint8_t> placeholder_640x480_rgb24() {
  std::vector<std::uint8_t> picture(std::size_t{camera::row_bytes(640, 24)} * 480);
  camera::draw_placeholder({picture, 640, 480, 24, true});
  return picture;
}

int capture(const char* output_path) {
  const VcamLibrary& library = vcam_library();
  if (library.register_server == nullptr || FAILED(library.register_server())) {
    std::cerr << "vcam_capture: cannot register the camera DLL\n";
    return 1;
  }
  int status = 1;
  {
    camera::ComPtr<IGraphBuilder> graph;
    camera::ComPtr<IBaseFilter> camera = bind_camera();
    TestSink* sink = nullptr;
    camera::ComPtr<IBaseFilter> sink_filter = create_test_sink(&sink);
    camera::ComPtr<IPin> output;
    camera::ComPtr<IMediaControl> control;
    if (camera) camera->FindPin(L"Capture", output.put());
    if (!camera || !output ||
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.put_void()) != S_OK ||
        graph->AddFilter(camera.get(), L"Harbinova") != S_OK || graph->AddFilter(sink_filter.get(), L"Sink") != S_OK ||
        graph->ConnectDirect(output.get(), sink->input_pin(), nullptr) != S_OK ||
        graph.query(IID_IMediaControl, control) != S_OK || FAILED(control->Run())) {
      std::cerr << "vcam_capture: cannot stream the camera into the renderer\n";
    } else {
      const std::vector<std::uint8_t> placeholder = placeholder_640x480_rgb24();
      std::size_t first_live = 0;
      const bool live = sink->wait_until(
          [&](const SinkRecord& record) {
            if (record.last_bytes.empty() || record.last_bytes == placeholder) return false;
            if (first_live == 0) first_live = record.samples;
            return record.samples >= first_live + kLiveSamples;
          },
          kPatience);
      control->Stop();
      const SinkRecord record = sink->snapshot();
      if (!live) {
        std::cerr << "vcam_capture: no live picture after " << record.samples << " samples\n";
      } else {
        std::ofstream file(output_path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(record.last_bytes.data()),
                   static_cast<std::streamsize>(record.last_bytes.size()));
        status = file.good() ? 0 : 1;
        std::cout << "vcam_capture: " << record.samples << " samples, live from sample " << first_live << "\n";
      }
    }
  }
  library.unregister_server();
  return status;
}

}  // namespace
}  // namespace quillonex::vcam::testing

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vcam_capture OUTPUT_FILE\n";
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  const int status = quillonex::vcam::testing::capture(argv[1]);
  CoUninitialize();
  return status;
}
