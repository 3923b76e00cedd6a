// The thin COM base of the virtual camera: the platform's counted interface
// pointer (ComPtr) and a reference-count mixin (RefCounted) that also keeps the
// library-wide object count that decides when the DLL may unload.
//
// ComPtr is used by whichever thread holds it (not thread-safe itself, as a
// raw pointer is not); reference counts are interlocked, so objects may be
// shared by the graph's threads and the push thread.
#pragma once

#include <new>
#include <utility>

#include "camera/com_headers.h"
#include "camera/module.h"
#include "platform/win32/com_ptr.h"

namespace quillonex::camera {

using platform::win32::ComPtr;

// Writes an out-parameter with a new reference (null stays null).
template <class T>
void hand_out(T* object, T** out) {
  if (object != nullptr) object->AddRef();
  *out = object;
}

// AddRef/Release for an object implementing `Interfaces`, counted in the
// library-wide object count from construction to destruction. The object is
// deleted when its count reaches zero; it starts with one creation reference.
template <class... Interfaces>
class RefCounted : public Interfaces... {
 public:
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG remaining = InterlockedDecrement(&references_);
    if (remaining == 0) delete this;
    return static_cast<ULONG>(remaining);
  }

 protected:
  RefCounted() { module::object_created(); }
  virtual ~RefCounted() { module::object_destroyed(); }

 private:
  LONG references_ = 1;
};

// QueryInterface helper: hands out `object` as `Interface` with a reference.
template <class Interface, class Object>
HRESULT answer(Object* object, void** out) {
  Interface* as_interface = static_cast<Interface*>(object);
  as_interface->AddRef();
  *out = as_interface;
  return S_OK;
}

// C callers can pass a null REFIID/REFCLSID, which C++ cannot compare
// directly; reading the address back through a volatile keeps the check.
inline bool is_null(const GUID& reference) {
  const GUID* volatile address = &reference;
  return address == nullptr;
}

// Runs `body` (which returns an HRESULT) so that no C++ exception leaves a
// COM method: running out of memory becomes E_OUTOFMEMORY.
template <class Body>
HRESULT guard_allocation(Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Allocates a NUL-terminated copy of `text` with CoTaskMemAlloc.
LPWSTR co_task_copy(const wchar_t* text);

}  // namespace quillonex::camera
