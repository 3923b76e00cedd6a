#include "mfcam/activate.h"

#include <mutex>

#include "camera/com_base.h"
#include "mfcam/forwarded_attributes.h"
#include "mfcam/media_source.h"

namespace quillonex::mfcam {

namespace {

// A source that was shut down answers every call with MF_E_SHUTDOWN.
bool is_shut_down(IMFMediaSource& source) {
  DWORD characteristics = 0;
  return source.GetCharacteristics(&characteristics) == MF_E_SHUTDOWN;
}

class SourceActivate final : public camera::RefCounted<ForwardedAttributes<IMFActivate>> {
 public:
  static HRESULT create(REFIID iid, void** out) {
    auto activate = ComPtr<SourceActivate>::adopt(new (std::nothrow) SourceActivate());
    if (!activate) return E_OUTOFMEMORY;
    const HRESULT made = MFCreateAttributes(activate->store_.put(), 4);
    if (FAILED(made)) return made;
    return activate->QueryInterface(iid, out);
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (camera::is_null(iid) || out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFAttributes) || IsEqualIID(iid, IID_IMFActivate)) {
      return camera::answer<IMFActivate>(this, out);
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  // IMFActivate
  STDMETHODIMP ActivateObject(REFIID iid, void** out) override {
    if (camera::is_null(iid) || out == nullptr) return E_POINTER;
    *out = nullptr;
    std::lock_guard lock(mutex_);
    if (!source_ || is_shut_down(*source_)) {
      // Made with what this object's attributes hold now.
      const HRESULT made = MediaSource::create(store_.get(), source_);
      if (FAILED(made)) return made;
    }
    return source_->QueryInterface(iid, out);
  }
  // Whoever activated the source shuts it down itself (IMFMediaSource::
  // Shutdown); an activation object of the Frame Server's kind neither
  // detaches from it nor shuts it down.
  STDMETHODIMP ShutdownObject() override { return E_NOTIMPL; }
  STDMETHODIMP DetachObject() override { return E_NOTIMPL; }

 private:
  SourceActivate() = default;

  std::mutex mutex_;
  ComPtr<IMFMediaSource> source_;
};

}  // namespace

HRESULT create_activate(REFIID iid, void** out) {
  return camera::guard_allocation([&] { return SourceActivate::create(iid, out); });
}

}  // namespace quillonex::mfcam
