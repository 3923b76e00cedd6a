// The virtual camera DLL under Wine: registration, the class factory, the
// filter as capture programs see it through the device enumerator, and
// streaming into Wine's Sample Grabber and into a custom sink, with
// placeholder and live pictures from a publisher process.
//
// The DLL is registered and unregistered by this program itself (through its
// exports), so it leaves the Wine prefix as it found it.
#include <qedit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "camera/pixel_convert.h"
#include "platform/shared_memory.h"
#include "shared/shared_frame.h"
#include "test_sink.h"
#include "vcam/video_format.h"
#include "wine_support.h"

namespace quillonex::vcam::testing {
namespace {

using namespace std::chrono_literals;

// Generous: a slow shared machine must not fail a test that would pass.
constexpr auto kPatience = 10s;

class ComEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const VcamLibrary& library = vcam_library();
    ASSERT_NE(library.module, nullptr) << "cannot load the DLL";
    ASSERT_NE(library.get_class_object, nullptr);
    ASSERT_NE(library.can_unload_now, nullptr);
    ASSERT_NE(library.register_server, nullptr);
    ASSERT_NE(library.unregister_server, nullptr);
  }
  void TearDown() override { CoUninitialize(); }
};

const auto* const com_environment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

std::size_t count_named(const std::vector<Device>& devices, const std::wstring& name) {
  return static_cast<std::size_t>(
      std::count_if(devices.begin(), devices.end(), [&](const Device& d) { return d.friendly_name == name; }));
}

const VIDEOINFOHEADER& video_info(const AM_MEDIA_TYPE& type) {
  return *reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

void expect_type_of(const AM_MEDIA_TYPE& type, const VideoFormat& format, const std::string& label) {
  EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Video)) << label;
  EXPECT_TRUE(IsEqualGUID(type.subtype, format.subtype == PixelFormat::Rgb24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32))
      << label;
  ASSERT_TRUE(IsEqualGUID(type.formattype, FORMAT_VideoInfo)) << label;
  ASSERT_EQ(type.cbFormat, 88u) << label;
  const VIDEOINFOHEADER& info = video_info(type);
  EXPECT_EQ(info.bmiHeader.biWidth, format.width) << label;
  EXPECT_EQ(info.bmiHeader.biHeight, format.height) << label;
  EXPECT_EQ(info.bmiHeader.biBitCount, format.bits_per_pixel) << label;
  EXPECT_EQ(info.AvgTimePerFrame, 10'000'000 / format.fps) << label;
  EXPECT_EQ(type.lSampleSize, image_size(format)) << label;
}

void free_type(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return;
  if (type->pbFormat != nullptr) CoTaskMemFree(type->pbFormat);
  if (type->pUnk != nullptr) type->pUnk->Release();
  CoTaskMemFree(type);
}

camera::ComPtr<IPin> capture_pin(IBaseFilter& filter) {
  camera::ComPtr<IPin> pin;
  filter.FindPin(L"Capture", pin.put());
  return pin;
}

// ---------------------------------------------------------------------------
// Registration

TEST(VcamRegistration, RegistersOnceRemovesLegacyEntriesAndUnregistersTwice) {
  const VcamLibrary& library = vcam_library();
  const std::wstring legacy = std::wstring(kVideoInputInstances) + L"Quillonex Virtual Camera";
  write_classes_string(legacy, L"FriendlyName", L"Quillonex Virtual Camera");
  write_classes_string(legacy, L"CLSID", L"{F4EEC44D-81A2-4C9B-B771-5155494C4C4F}");

  ASSERT_EQ(library.register_server(), S_OK);
  ASSERT_EQ(library.register_server(), S_OK);

  EXPECT_EQ(classes_string(kCameraClassKey, nullptr), L"Harbinova");
  const std::wstring server = std::wstring(kCameraClassKey) + L"\\InprocServer32";
  const std::optional<std::wstring> registered_path = classes_string(server, nullptr);
  ASSERT_TRUE(registered_path.has_value());
  EXPECT_EQ(CompareStringOrdinal(registered_path->c_str(), -1, library.path.c_str(), -1, TRUE), CSTR_EQUAL);
  EXPECT_EQ(classes_string(server, L"ThreadingModel"), L"Both");
  EXPECT_TRUE(classes_key_exists(std::wstring(kVideoInputInstances) + L"Harbinova"));
  EXPECT_FALSE(classes_key_exists(legacy));
  EXPECT_FALSE(classes_key_exists(std::wstring(kVideoInputInstances) + L"Harbinova Virtual Camera"));

  const std::vector<Device> devices = video_input_devices();
  EXPECT_EQ(count_named(devices, L"Harbinova"), 1u);
  EXPECT_EQ(count_named(devices, L"Quillonex Virtual Camera"), 0u);

  EXPECT_EQ(library.unregister_server(), S_OK);
  EXPECT_EQ(library.unregister_server(), S_OK);
  EXPECT_FALSE(classes_key_exists(kCameraClassKey));
  EXPECT_FALSE(classes_key_exists(std::wstring(kVideoInputInstances) + L"Harbinova"));
  EXPECT_EQ(count_named(video_input_devices(), L"Harbinova"), 0u);
}

// One value under HKEY_CLASSES_ROOT replaced for the life of this object and
// put back afterwards, even when the test fails on the way.
class ClassesValueOverride {
 public:
  ClassesValueOverride(std::wstring key, const std::wstring& value)
      : key_(std::move(key)), original_(classes_string(key_, nullptr)) {
    if (original_) write_classes_string(key_, nullptr, value);
  }
  ~ClassesValueOverride() {
    if (original_) write_classes_string(key_, nullptr, *original_);
  }
  ClassesValueOverride(const ClassesValueOverride&) = delete;
  ClassesValueOverride& operator=(const ClassesValueOverride&) = delete;
  bool in_place() const { return original_.has_value(); }

 private:
  std::wstring key_;
  std::optional<std::wstring> original_;
};

std::wstring guid_text(const GUID& guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

TEST(VcamRegistration, AFailedRegistrationTakesBackEveryKeyItWrote) {
  const VcamLibrary& library = vcam_library();
  struct Breakage {
    const char* what;
    std::wstring key;    // a default value under HKEY_CLASSES_ROOT
    std::wstring value;  // what it holds while the registration runs
  };
  const Breakage breakages[] = {
      // The mapper writes the device entry through a device moniker; with
      // the moniker's DLL missing, RegisterFilter fails after the class keys
      // are written.
      {"RegisterFilter fails", L"CLSID\\{4315D437-5B8C-11D0-BD3B-00A0C911CE86}\\InprocServer32",
       L"Z:\\nonexistent\\quillonex_missing_devenum.dll"},
      // No filter mapper at all: the class keys are written, then creating
      // the mapper fails.
      {"the filter mapper cannot be created", L"CLSID\\" + guid_text(CLSID_FilterMapper2) + L"\\InprocServer32",
       L"Z:\\nonexistent\\quillonex_missing_mapper.dll"},
  };
  for (const auto& breakage : breakages) {
    SCOPED_TRACE(breakage.what);
    {
      ClassesValueOverride broken(breakage.key, breakage.value);
      ASSERT_TRUE(broken.in_place()) << "no default value to replace";
      EXPECT_TRUE(FAILED(library.register_server()));
      EXPECT_FALSE(classes_key_exists(kCameraClassKey));
      EXPECT_FALSE(classes_key_exists(std::wstring(kVideoInputInstances) + L"Harbinova"));
    }
    // Mended, the same registration succeeds and undoes cleanly.
    ASSERT_EQ(library.register_server(), S_OK);
    EXPECT_TRUE(classes_key_exists(kCameraClassKey));
    EXPECT_EQ(count_named(video_input_devices(), L"Harbinova"), 1u);
    EXPECT_EQ(library.unregister_server(), S_OK);
    EXPECT_FALSE(classes_key_exists(kCameraClassKey));
  }
}

// ---------------------------------------------------------------------------
// Class factory and object count (no registration needed)

TEST(VcamClassFactory, CreatesFiltersAndCountsEveryObject) {
  const VcamLibrary& library = vcam_library();
  void* unexpected = reinterpret_cast<void*>(1);
  EXPECT_EQ(library.get_class_object(CLSID_SystemDeviceEnum, IID_IClassFactory, &unexpected),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(unexpected, nullptr);
  ASSERT_EQ(library.can_unload_now(), S_OK);

  camera::ComPtr<IClassFactory> factory;
  ASSERT_EQ(library.get_class_object(kCameraClsid, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(library.can_unload_now(), S_FALSE);
  camera::ComPtr<IUnknown> agile;
  EXPECT_EQ(factory.query(IID_IAgileObject, agile), S_OK);
  agile.reset();

  camera::ComPtr<IBaseFilter> filter;
  IUnknown* outer = factory.get();
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, filter.put_void()), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(filter.get(), nullptr);
  camera::ComPtr<IPersist> persist;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, persist.put_void()), E_NOINTERFACE);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()), S_OK);

  // A program that enumerates pins and formats without building a graph,
  // then lets go: everything must be freed.
  camera::ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);
  camera::ComPtr<IPin> pin;
  ASSERT_EQ(pins->Next(1, pin.put(), nullptr), S_OK);
  camera::ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(pin->EnumMediaTypes(types.put()), S_OK);
  pins.reset();
  types.reset();
  filter.reset();
  EXPECT_EQ(library.can_unload_now(), S_FALSE) << "the pin keeps its filter";
  pin.reset();

  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory.reset();
  EXPECT_EQ(library.can_unload_now(), S_FALSE) << "locked";
  ASSERT_EQ(library.get_class_object(kCameraClsid, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.reset();
  EXPECT_EQ(library.can_unload_now(), S_OK);
}

// ---------------------------------------------------------------------------
// With the camera registered

class RegisteredCamera : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(vcam_library().register_server(), S_OK); }
  static void TearDownTestSuite() { EXPECT_EQ(vcam_library().unregister_server(), S_OK); }

  void TearDown() override {
    // Every test releases everything it made: the DLL must be unloadable.
    EXPECT_EQ(vcam_library().can_unload_now(), S_OK);
  }
};

TEST_F(RegisteredCamera, LooksLikeACaptureDeviceThroughTheDeviceEnumerator) {
  camera::ComPtr<IBaseFilter> filter = bind_camera();
  ASSERT_TRUE(filter);

  camera::ComPtr<IAMFilterMiscFlags> flags;
  ASSERT_EQ(filter.query(IID_IAMFilterMiscFlags, flags), S_OK);
  EXPECT_EQ(flags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_SOURCE));
  FILTER_INFO info{};
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"Harbinova");
  EXPECT_EQ(info.pGraph, nullptr);

  camera::ComPtr<IPin> pin;
  for (const wchar_t* id : {L"0", L"Out", L"Capture"}) {
    EXPECT_EQ(filter->FindPin(id, pin.put()), S_OK) << id;
  }
  EXPECT_EQ(filter->FindPin(L"Captrue", pin.put()), E_INVALIDARG);
  pin = capture_pin(*filter);
  ASSERT_TRUE(pin);

  camera::ComPtr<IKsPropertySet> properties;
  ASSERT_EQ(pin.query(IID_IKsPropertySet, properties), S_OK);
  GUID category{};
  DWORD returned = 0;
  EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 15, &returned),
            E_INVALIDARG);
  EXPECT_EQ(returned, 16u);
  EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 16, &returned), S_OK);
  EXPECT_TRUE(IsEqualGUID(category, PIN_CATEGORY_CAPTURE));
  EXPECT_EQ(properties->Get(AMPROPSETID_Pin, 1, nullptr, 0, &category, 16, &returned), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(properties->Get(PIN_CATEGORY_CAPTURE, 0, nullptr, 0, &category, 16, &returned), E_PROP_SET_UNSUPPORTED);

  camera::ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(pin.query(IID_IAMStreamConfig, config), S_OK);
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 15);
  EXPECT_EQ(size, 128);
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
    expect_type_of(*type, kCapabilityTable[static_cast<std::size_t>(i)], "caps " + std::to_string(i));
    EXPECT_EQ(caps.InputSize.cx, kCapabilityTable[static_cast<std::size_t>(i)].width);
    EXPECT_EQ(caps.MinFrameInterval, 83'333);
    free_type(type);
  }
  AM_MEDIA_TYPE* type = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps{};
  EXPECT_EQ(config->GetStreamCaps(15, &type, reinterpret_cast<BYTE*>(&caps)), E_INVALIDARG);

  auto listed_formats = [&] {
    std::vector<AM_MEDIA_TYPE*> listed;
    camera::ComPtr<IEnumMediaTypes> types;
    EXPECT_EQ(pin->EnumMediaTypes(types.put()), S_OK);
    std::array<AM_MEDIA_TYPE*, 20> batch{};
    ULONG fetched = 0;
    EXPECT_EQ(types->Next(static_cast<ULONG>(batch.size()), batch.data(), &fetched), S_FALSE);
    listed.assign(batch.begin(), batch.begin() + fetched);
    return listed;
  };
  std::vector<AM_MEDIA_TYPE*> listed = listed_formats();
  ASSERT_EQ(listed.size(), 15u);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    expect_type_of(*listed[i], kCapabilityTable[i], "listed " + std::to_string(i));
    free_type(listed[i]);
  }

  // SetFormat to entry 7 puts it first and omits it later.
  AM_MEDIA_TYPE* entry7 = nullptr;
  ASSERT_EQ(config->GetStreamCaps(7, &entry7, reinterpret_cast<BYTE*>(&caps)), S_OK);
  ASSERT_EQ(config->SetFormat(entry7), S_OK);
  free_type(entry7);
  listed = listed_formats();
  ASSERT_EQ(listed.size(), 15u);
  expect_type_of(*listed[0], kCapabilityTable[7], "first after SetFormat");
  expect_type_of(*listed[1], kCapabilityTable[0], "second after SetFormat");
  for (AM_MEDIA_TYPE* t : listed) free_type(t);
  ASSERT_EQ(config->GetFormat(&type), S_OK);
  expect_type_of(*type, kCapabilityTable[7], "GetFormat");
  // 16 bits per pixel is refused.
  reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader.biBitCount = 16;
  EXPECT_EQ(config->SetFormat(type), E_INVALIDARG);
  free_type(type);
}

// The receiver's sequence, read as any reader reads it.
std::uint64_t published_sequence() {
  namespace sf = quillonex::shared_frame;
  auto section = platform::SharedMemory::open_read_only(sf::kSectionBaseName, sf::kSectionSize);
  return section ? sf::load_header(*sf::header_of(section->data())).sequence : 0;
}

// Counts the samples Wine's Sample Grabber passes on.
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
  // Lives on the test's stack, beyond the graph.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
    const LONG size = static_cast<LONG>(image_size(kDefaultFormat));
    BYTE* data = nullptr;
    if (sample->GetActualDataLength() != size || FAILED(sample->GetPointer(&data))) return S_OK;
    ++samples;
    // The publisher's 1920 × 1080 picture, red above blue, through the
    // same-size 32-bit path: bottom-up, so the last buffer row is red.
    const BYTE* top = data + size - 4;
    const BYTE* bottom = data;
    if (top[0] == 0 && top[1] == 0 && top[2] == 255 && top[3] == 255 && bottom[0] == 255 && bottom[2] == 0) {
      live_samples++;
    }
    return S_OK;
  }
  STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return S_OK; }

  std::atomic<int> samples{0};
  std::atomic<int> live_samples{0};
};

TEST_F(RegisteredCamera, StreamsIntoTheSampleGrabberThroughTheCaptureGraphBuilder) {
  CountingCallback callback;
  {
    camera::ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.put_void()),
              S_OK);
    camera::ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                               builder.put_void()),
              S_OK);
    ASSERT_EQ(builder->SetFiltergraph(graph.get()), S_OK);
    camera::ComPtr<IBaseFilter> camera = bind_camera();
    ASSERT_TRUE(camera);
    camera::ComPtr<IBaseFilter> grabber, renderer;
    ASSERT_EQ(CoCreateInstance(kSampleGrabberClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               grabber.put_void()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(kNullRendererClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               renderer.put_void()),
              S_OK);
    ASSERT_EQ(graph->AddFilter(camera.get(), L"Harbinova"), S_OK);
    ASSERT_EQ(graph->AddFilter(grabber.get(), L"Grabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.get(), L"Null"), S_OK);
    camera::ComPtr<ISampleGrabber> grabbing;
    ASSERT_EQ(grabber.query(IID_ISampleGrabber, grabbing), S_OK);
    ASSERT_EQ(grabbing->SetCallback(&callback, 0), S_OK);

    ASSERT_TRUE(SUCCEEDED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.get(), grabber.get(),
                                                renderer.get())));
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(grabbing->GetConnectedMediaType(&connected), S_OK);
    expect_type_of(connected, kDefaultFormat, "connected");
    CoTaskMemFree(connected.pbFormat);

    camera::ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.query(IID_IMediaControl, control), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    auto wait_for = [](const std::atomic<int>& counter) {
      const auto deadline = std::chrono::steady_clock::now() + kPatience;
      while (counter < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      return counter >= 3;
    };
    EXPECT_TRUE(wait_for(callback.samples));
    EXPECT_EQ(callback.live_samples, 0);
    PublisherProcess publisher(1920, 1080, 20000);
    ASSERT_TRUE(publisher.started());
    EXPECT_TRUE(wait_for(callback.live_samples)) << "no live pictures through the same-size path";
    // The renderer presents each sample at its stream time: samples stamped
    // ahead of it were held back, and the graph got a few pictures a second
    // of the publisher's 33.
    const std::uint64_t published_first = published_sequence();
    const int delivered_first = callback.live_samples;
    std::this_thread::sleep_for(3s);
    const std::uint64_t published = published_sequence() - published_first;
    const auto delivered = static_cast<std::uint64_t>(callback.live_samples - delivered_first);
    RecordProperty("published", static_cast<int>(published));
    RecordProperty("delivered", static_cast<int>(delivered));
    EXPECT_GE(delivered * 100, published * 80) << delivered << " of " << published << " pictures";
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(publisher.stop(), 0u);
    grabbing->SetCallback(nullptr, 0);
  }
}

// A graph of the camera and the custom sink, connected without a type.
struct SinkGraph {
  camera::ComPtr<IGraphBuilder> graph;
  camera::ComPtr<IBaseFilter> camera;
  camera::ComPtr<IBaseFilter> sink_filter;
  TestSink* sink = nullptr;
  camera::ComPtr<IMediaControl> control;

  void build() {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.put_void()),
              S_OK);
    camera = bind_camera();
    ASSERT_TRUE(camera);
    sink_filter = create_test_sink(&sink);
    ASSERT_EQ(graph->AddFilter(camera.get(), L"Harbinova"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink_filter.get(), L"Sink"), S_OK);
    camera::ComPtr<IPin> output = capture_pin(*camera);
    ASSERT_TRUE(output);
    ASSERT_EQ(graph->ConnectDirect(output.get(), sink->input_pin(), nullptr), S_OK);
    ASSERT_EQ(graph.query(IID_IMediaControl, control), S_OK);
  }
};

VideoFormat connected_format(IBaseFilter& camera) {
  AM_MEDIA_TYPE type{};
  camera::ComPtr<IPin> pin = capture_pin(camera);
  if (!pin || FAILED(pin->ConnectionMediaType(&type))) return {};
  const VIDEOINFOHEADER& info = video_info(type);
  const VideoFormat format{IsEqualGUID(type.subtype, MEDIASUBTYPE_RGB24) ? PixelFormat::Rgb24 : PixelFormat::Rgb32,
                           info.bmiHeader.biWidth, info.bmiHeader.biHeight,
                           static_cast<std::uint32_t>(10'000'000 / info.AvgTimePerFrame), info.bmiHeader.biBitCount};
  CoTaskMemFree(type.pbFormat);
  return format;
}

std::vector<std::uint8_t> expected_placeholder_640x480_rgb24() {
  std::vector<std::uint8_t> picture(std::size_t{camera::row_bytes(640, 24)} * 480);
  camera::draw_placeholder({picture, 640, 480, 24, true});
  return picture;
}

// BGR at (x, buffer row) of a 640-wide RGB24 sample.
std::array<std::uint8_t, 3> pixel_at(const std::vector<std::uint8_t>& bytes, std::size_t x, std::size_t row) {
  const std::size_t at = row * 640 * 3 + x * 3;
  if (at + 3 > bytes.size()) return {1, 2, 3};
  return {bytes[at], bytes[at + 1], bytes[at + 2]};
}

// A 480 × 480 picture, red above blue, shown in 640 × 480 bottom-up RGB24:
// black bars of 80 columns, red in the last buffer row, blue in the first.
bool shows_live_halves(const std::vector<std::uint8_t>& bytes) {
  using Bgr = std::array<std::uint8_t, 3>;
  return pixel_at(bytes, 79, 479) == Bgr{0, 0, 0} && pixel_at(bytes, 80, 479) == Bgr{0, 0, 255} &&
         pixel_at(bytes, 559, 479) == Bgr{0, 0, 255} && pixel_at(bytes, 560, 479) == Bgr{0, 0, 0} &&
         pixel_at(bytes, 320, 0) == Bgr{255, 0, 0} && pixel_at(bytes, 0, 0) == Bgr{0, 0, 0};
}

TEST_F(RegisteredCamera, CustomSinkGetsRgb24PlaceholderThenLivePictures) {
  SinkGraph graph;
  graph.build();
  if (HasFatalFailure()) return;
  EXPECT_EQ(connected_format(*graph.camera), kCapabilityTable[10]) << "first format the sink accepts";
  ASSERT_EQ(graph.sink->notified_allocator() != nullptr, true);
  ALLOCATOR_PROPERTIES properties{};
  ASSERT_EQ(graph.sink->notified_allocator()->GetProperties(&properties), S_OK);
  EXPECT_EQ(properties.cBuffers, 3) << "fallback when the sink states no requirements";
  EXPECT_EQ(properties.cbAlign, 16);
  EXPECT_GE(properties.cbBuffer, 640 * 480 * 3);

  // A format set while connected waits for the next connection: samples
  // keep the size the sink agreed to and sized its buffers for.
  camera::ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(capture_pin(*graph.camera).query(IID_IAMStreamConfig, config), S_OK);
  AM_MEDIA_TYPE* largest = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps{};
  ASSERT_EQ(config->GetStreamCaps(8, &largest, reinterpret_cast<BYTE*>(&caps)), S_OK);
  EXPECT_EQ(config->SetFormat(largest), S_OK);
  free_type(largest);
  EXPECT_EQ(connected_format(*graph.camera), kCapabilityTable[10]);

  ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
  ASSERT_TRUE(graph.sink->wait_until([](const SinkRecord& r) { return r.samples >= 3; }, kPatience));
  const SinkRecord placeholder = graph.sink->snapshot();
  EXPECT_EQ(placeholder.last_bytes, expected_placeholder_640x480_rgb24());
  // Bar 0 starts at column 106 of band row 120 (buffer order).
  EXPECT_EQ(pixel_at(placeholder.last_bytes, 106, 120), (std::array<std::uint8_t, 3>{220, 214, 210}));

  const auto publishing_from = std::chrono::steady_clock::now();
  PublisherProcess publisher(480, 480, 20000);
  ASSERT_TRUE(publisher.started());
  EXPECT_TRUE(graph.sink->wait_until([](const SinkRecord& r) { return shows_live_halves(r.last_bytes); }, kPatience))
      << "the live picture never arrived";
  // Reported, not asserted (includes starting the publisher process).
  RecordProperty("live_picture_after_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - publishing_from)
                                      .count()));
  EXPECT_EQ(graph.control->Stop(), S_OK);
  EXPECT_EQ(publisher.stop(), 0u);

  const SinkRecord record = graph.sink->snapshot();
  EXPECT_FALSE(record.times_missing);
  ASSERT_FALSE(record.discontinuities.empty());
  EXPECT_TRUE(record.discontinuities.front());
  EXPECT_EQ(std::count(record.discontinuities.begin(), record.discontinuities.end(), true), 1);
  EXPECT_TRUE(std::adjacent_find(record.starts.begin(), record.starts.end(), std::greater_equal<>()) ==
              record.starts.end())
      << "sample times strictly increasing";
}

TEST_F(RegisteredCamera, StopReturnsWhileTheSinkHoldsEveryBuffer) {
  SinkGraph graph;
  graph.build();
  if (HasFatalFailure()) return;
  graph.sink->hold_samples(true);
  ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
  ASSERT_TRUE(graph.sink->wait_until([](const SinkRecord& r) { return r.samples >= 3; }, kPatience));
  // All three buffers are held: the push thread ends its pacing wait and
  // blocks in GetBuffer. Stop must release it (a hang here ends in the
  // test's time-out).
  ASSERT_TRUE(graph.sink->wait_for_buffer_request(kPatience)) << "the push thread never asked for a fourth buffer";
  EXPECT_EQ(graph.control->Stop(), S_OK);
  const std::size_t delivered = graph.sink->snapshot().samples;
  EXPECT_EQ(delivered, 3u);
  graph.sink->release_held();

  // A second run after the stop starts again with a discontinuity.
  graph.sink->hold_samples(false);
  ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
  ASSERT_TRUE(graph.sink->wait_until([&](const SinkRecord& r) { return r.samples >= delivered + 2; }, kPatience));
  EXPECT_EQ(graph.control->Stop(), S_OK);
  const SinkRecord record = graph.sink->snapshot();
  EXPECT_TRUE(record.discontinuities[delivered]);
  EXPECT_FALSE(record.discontinuities[delivered + 1]);
}

// Two programs using the camera at once (a call and a recorder) share the
// frame event: each must still get every new picture, not the ones whose
// signal it happened to win.
TEST_F(RegisteredCamera, TwoGraphsAtOnceEachGetEveryNewPicture) {
  SinkGraph call;
  SinkGraph recorder;
  call.build();
  recorder.build();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(SUCCEEDED(call.control->Run()));
  ASSERT_TRUE(SUCCEEDED(recorder.control->Run()));
  PublisherProcess publisher(480, 480, 30000, true);
  ASSERT_TRUE(publisher.started());
  for (SinkGraph* graph : {&call, &recorder}) {
    ASSERT_TRUE(graph->sink->wait_until([](const SinkRecord& r) { return shows_live_halves(r.last_bytes); }, kPatience))
        << "the live picture never arrived";
  }
  const std::uint64_t first = published_sequence();
  const std::size_t call_first = call.sink->snapshot().pictures;
  const std::size_t recorder_first = recorder.sink->snapshot().pictures;
  std::this_thread::sleep_for(4s);
  const std::uint64_t published = published_sequence() - first;
  const std::size_t call_got = call.sink->snapshot().pictures - call_first;
  const std::size_t recorder_got = recorder.sink->snapshot().pictures - recorder_first;
  EXPECT_EQ(call.control->Stop(), S_OK);
  EXPECT_EQ(recorder.control->Stop(), S_OK);
  EXPECT_EQ(publisher.stop(), 0u);
  RecordProperty("published", static_cast<int>(published));
  RecordProperty("call_pictures", static_cast<int>(call_got));
  RecordProperty("recorder_pictures", static_cast<int>(recorder_got));
  ASSERT_GT(published, 20u) << "the publisher hardly published";
  EXPECT_GE(call_got * 100, published * 95) << call_got << " of " << published;
  EXPECT_GE(recorder_got * 100, published * 95) << recorder_got << " of " << published;
}

// A receiver that dies leaves its last picture published; the camera must
// not keep showing it as if it were live, and must be live again as soon as
// a receiver publishes.
TEST_F(RegisteredCamera, AKilledPublishersPictureGivesWayToThePlaceholder) {
  SinkGraph graph;
  graph.build();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
  const auto live = [](const SinkRecord& r) { return shows_live_halves(r.last_bytes); };
  const std::vector<std::uint8_t> placeholder = expected_placeholder_640x480_rgb24();
  {
    PublisherProcess publisher(480, 480, 30000);
    ASSERT_TRUE(publisher.started());
    ASSERT_TRUE(graph.sink->wait_until(live, kPatience)) << "the live picture never arrived";
    publisher.kill();
  }
  const auto killed_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(graph.sink->wait_until([&](const SinkRecord& r) { return r.last_bytes == placeholder; }, kPatience))
      << "the dead publisher's picture stayed on";
  // Reported, not asserted: the bound is LiveWatch::kStaleAfter (2 s).
  RecordProperty("placeholder_after_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              std::chrono::steady_clock::now() - killed_at)
                                                              .count()));
  PublisherProcess again(480, 480, 30000);
  ASSERT_TRUE(again.started());
  EXPECT_TRUE(graph.sink->wait_until(live, kPatience)) << "a new publisher's pictures never arrived";
  EXPECT_EQ(graph.control->Stop(), S_OK);
  EXPECT_EQ(again.stop(), 0u);
}

}  // namespace
}  // namespace quillonex::vcam::testing
