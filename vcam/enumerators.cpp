#include "vcam/enumerators.h"


#include <algorithm>

#include "vcam/media_type.h"

namespace quillonex::vcam {
namespace {

// Next/Skip/Reset over a list; `hand_out_item` writes one item (with its
// reference or fresh allocation) and may fail.
template <class Interface, class Item, class Element>
class ListEnumerator : public camera::RefCounted<Interface> {
 public:
  ListEnumerator(std::vector<Element> items, std::size_t position)
      : items_(std::move(items)), position_(std::min(position, items_.size())) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (camera::is_null(iid) || out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, interface_id()) || IsEqualIID(iid, IID_IAgileObject)) {
      return camera::answer<Interface>(this, out);
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  STDMETHODIMP Next(ULONG count, Item* out, ULONG* fetched) override {
    if (out == nullptr) return E_POINTER;
    if (count > 1 && fetched == nullptr) return E_INVALIDARG;
    ULONG handed = 0;
    while (handed < count && position_ < items_.size()) {
      const HRESULT result = hand_out_item(items_[position_], out[handed]);
      if (FAILED(result)) {
        if (fetched != nullptr) *fetched = handed;
        return result;
      }
      ++handed;
      ++position_;
    }
    if (fetched != nullptr) *fetched = handed;
    return handed == count ? S_OK : S_FALSE;
  }

  STDMETHODIMP Skip(ULONG count) override {
    if (items_.size() - position_ < count) {
      position_ = items_.size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }

  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }

 protected:
  virtual const IID& interface_id() const = 0;
  virtual HRESULT hand_out_item(const Element& element, Item& out) = 0;

  std::vector<Element> items_;
  std::size_t position_;
};

class PinEnumerator final : public ListEnumerator<IEnumPins, IPin*, camera::ComPtr<IPin>> {
 public:
  using ListEnumerator::ListEnumerator;

  STDMETHODIMP Clone(IEnumPins** out) override {
    if (out == nullptr) return E_POINTER;
    return create_pin_enumerator(items_, position_, out);
  }

 private:
  const IID& interface_id() const override { return IID_IEnumPins; }
  HRESULT hand_out_item(const camera::ComPtr<IPin>& pin, IPin*& out) override {
    camera::hand_out(pin.get(), &out);
    return S_OK;
  }
};

class MediaTypeEnumerator final : public ListEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE*, VideoFormat> {
 public:
  using ListEnumerator::ListEnumerator;

  STDMETHODIMP Clone(IEnumMediaTypes** out) override {
    if (out == nullptr) return E_POINTER;
    return create_media_type_enumerator(items_, position_, out);
  }

 private:
  const IID& interface_id() const override { return IID_IEnumMediaTypes; }
  HRESULT hand_out_item(const VideoFormat& format, AM_MEDIA_TYPE*& out) override {
    out = allocate_media_type(format);
    return out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
};

template <class Enumerator, class Interface, class List>
HRESULT create(const List& list, std::size_t position, Interface** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return camera::guard_allocation([&] {
    *out = new Enumerator(list, position);
    return S_OK;
  });
}

}  // namespace

HRESULT create_pin_enumerator(const std::vector<camera::ComPtr<IPin>>& pins, std::size_t position, IEnumPins** out) {
  return create<PinEnumerator>(pins, position, out);
}

HRESULT create_media_type_enumerator(const std::vector<VideoFormat>& formats, std::size_t position,
                                     IEnumMediaTypes** out) {
  return create<MediaTypeEnumerator>(formats, position, out);
}

}  // namespace quillonex::vcam
