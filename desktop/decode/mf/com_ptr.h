// ComPtr: owns one reference to a COM interface of the Media Foundation
// decoder (transforms, media types, samples, buffers) and releases it when it
// ends, so every early return of the decoding loop releases what it holds.
//
// Used by whichever thread holds it; not thread-safe itself, as a raw pointer
// is not.
#pragma once

#include <cstddef>
#include <utility>

namespace quillonex::desktop::mf {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(const ComPtr& other) : raw_(other.raw_) {
    if (raw_ != nullptr) raw_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already owns (a creation or out-parameter reference).
  static ComPtr adopt(T* raw) {
    ComPtr pointer;
    pointer.raw_ = raw;
    return pointer;
  }
  // Takes a new reference to `raw`.
  static ComPtr share(T* raw) {
    if (raw != nullptr) raw->AddRef();
    return adopt(raw);
  }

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

 private:
  T* raw_ = nullptr;
};

}  // namespace quillonex::desktop::mf
