#include "mfcam/activate.h"

#include <mutex>

#include "camera/com_base.h"
#include "mfcam/media_source.h"

namespace quillonex::mfcam {

namespace {

// A source that was shut down answers every call with MF_E_SHUTDOWN.
bool is_shut_down(IMFMediaSource& source) {
  DWORD characteristics = 0;
  return source.GetCharacteristics(&characteristics) == MF_E_SHUTDOWN;
}

class SourceActivate final : public camera::RefCounted<IMFActivate> {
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

  // IMFAttributes, kept by the store.
  STDMETHODIMP GetItem(REFGUID key, PROPVARIANT* value) override { return store_->GetItem(key, value); }
  STDMETHODIMP GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override { return store_->GetItemType(key, type); }
  STDMETHODIMP CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) override {
    return store_->CompareItem(key, value, result);
  }
  STDMETHODIMP Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) override {
    return store_->Compare(theirs, type, result);
  }
  STDMETHODIMP GetUINT32(REFGUID key, UINT32* value) override { return store_->GetUINT32(key, value); }
  STDMETHODIMP GetUINT64(REFGUID key, UINT64* value) override { return store_->GetUINT64(key, value); }
  STDMETHODIMP GetDouble(REFGUID key, double* value) override { return store_->GetDouble(key, value); }
  STDMETHODIMP GetGUID(REFGUID key, GUID* value) override { return store_->GetGUID(key, value); }
  STDMETHODIMP GetStringLength(REFGUID key, UINT32* length) override { return store_->GetStringLength(key, length); }
  STDMETHODIMP GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) override {
    return store_->GetString(key, value, size, length);
  }
  STDMETHODIMP GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override {
    return store_->GetAllocatedString(key, value, length);
  }
  STDMETHODIMP GetBlobSize(REFGUID key, UINT32* size) override { return store_->GetBlobSize(key, size); }
  STDMETHODIMP GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* written) override {
    return store_->GetBlob(key, buffer, size, written);
  }
  STDMETHODIMP GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override {
    return store_->GetAllocatedBlob(key, buffer, size);
  }
  STDMETHODIMP GetUnknown(REFGUID key, REFIID iid, LPVOID* out) override { return store_->GetUnknown(key, iid, out); }
  STDMETHODIMP SetItem(REFGUID key, REFPROPVARIANT value) override { return store_->SetItem(key, value); }
  STDMETHODIMP DeleteItem(REFGUID key) override { return store_->DeleteItem(key); }
  STDMETHODIMP DeleteAllItems() override { return store_->DeleteAllItems(); }
  STDMETHODIMP SetUINT32(REFGUID key, UINT32 value) override { return store_->SetUINT32(key, value); }
  STDMETHODIMP SetUINT64(REFGUID key, UINT64 value) override { return store_->SetUINT64(key, value); }
  STDMETHODIMP SetDouble(REFGUID key, double value) override { return store_->SetDouble(key, value); }
  STDMETHODIMP SetGUID(REFGUID key, REFGUID value) override { return store_->SetGUID(key, value); }
  STDMETHODIMP SetString(REFGUID key, LPCWSTR value) override { return store_->SetString(key, value); }
  STDMETHODIMP SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
    return store_->SetBlob(key, buffer, size);
  }
  STDMETHODIMP SetUnknown(REFGUID key, IUnknown* value) override { return store_->SetUnknown(key, value); }
  STDMETHODIMP LockStore() override { return store_->LockStore(); }
  STDMETHODIMP UnlockStore() override { return store_->UnlockStore(); }
  STDMETHODIMP GetCount(UINT32* count) override { return store_->GetCount(count); }
  STDMETHODIMP GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
    return store_->GetItemByIndex(index, key, value);
  }
  STDMETHODIMP CopyAllItems(IMFAttributes* destination) override { return store_->CopyAllItems(destination); }

 private:
  SourceActivate() = default;

  ComPtr<IMFAttributes> store_;  // set once by create, before any other thread sees this object
  std::mutex mutex_;
  ComPtr<IMFMediaSource> source_;
};

}  // namespace

HRESULT create_activate(REFIID iid, void** out) {
  return camera::guard_allocation([&] { return SourceActivate::create(iid, out); });
}

}  // namespace quillonex::mfcam
