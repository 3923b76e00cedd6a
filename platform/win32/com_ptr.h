// ComPtr: owns one reference to a COM interface and releases it when it ends,
// so every early return releases what it holds. Shared by the virtual camera
// (DirectShow) and the Media Foundation decoder.
//
// Include it after the component's own Windows header set (the cameras'
// camera/com_headers.h, the decoder's mf_headers.h), which fixes the macros those
// headers need before <windows.h> is first seen.
//
// Used by whichever thread holds it; not thread-safe itself, as a raw pointer
// is not.
#pragma once

#include <unknwn.h>

#include <cstddef>
#include <utility>

namespace quillonex::platform::win32 {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to `raw`.
  explicit ComPtr(T* raw) : raw_(raw) {
    if (raw_ != nullptr) raw_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.raw_) {}
  ComPtr(ComPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already owns (a creation or
  // out-parameter reference).
  static ComPtr adopt(T* raw) {
    ComPtr pointer;
    pointer.raw_ = raw;
    return pointer;
  }
  // Takes a new reference to `raw`.
  static ComPtr share(T* raw) { return ComPtr(raw); }

  T* get() const { return raw_; }
  T* operator->() const { return raw_; }
  T& operator*() const { return *raw_; }
  explicit operator bool() const { return raw_ != nullptr; }

  // For out-parameters: releases the current reference first.
  T** put() {
    reset();
    return &raw_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  void reset() {
    if (T* old = std::exchange(raw_, nullptr)) old->Release();
  }
  // Hands the reference to the caller (an out-parameter).
  T* detach() { return std::exchange(raw_, nullptr); }

  // QueryInterface into another pointer type.
  template <class U>
  HRESULT query(REFIID iid, ComPtr<U>& out) const {
    if (raw_ == nullptr) return E_POINTER;
    return raw_->QueryInterface(iid, out.put_void());
  }

 private:
  T* raw_ = nullptr;
};

}  // namespace quillonex::platform::win32
