#include "camera/class_factory.h"

#include <new>

#include "camera/com_base.h"

namespace quillonex::camera {
namespace {

class ClassFactory final : public RefCounted<IClassFactory> {
 public:
  explicit ClassFactory(MakeInstance create) : create_(create) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (is_null(iid) || out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) return answer<IClassFactory>(this, out);
    if (IsEqualIID(iid, IID_IAgileObject)) return answer<IClassFactory>(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (is_null(iid) || out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_(iid, out);
  }

  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      module::object_created();
    } else {
      module::object_destroyed();
    }
    return S_OK;
  }

 private:
  MakeInstance create_;
};

}  // namespace

HRESULT create_class_factory(MakeInstance create, REFIID iid, void** out) {
  auto* factory = new (std::nothrow) ClassFactory(create);
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT result = factory->QueryInterface(iid, out);
  factory->Release();
  return result;
}

}  // namespace quillonex::camera
