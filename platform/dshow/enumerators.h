// The enumerators the family hands out over interface pointers: a snapshot
// of referenced objects, walked by Next, Skip, Reset and Clone.
#pragma once

#include <new>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/dshow/dshow.h"

namespace plat::dshow {

template <class Enum, class Item>
class ListEnumerator final : public ComObject<Enum> {
 public:
  ListEnumerator(const IID& iid, std::vector<Item*> items, size_t position = 0)
      : ComObject<Enum>(iid), iid_(iid), items_(std::move(items)), position_(position) {
    for (Item* item : items_) item->AddRef();
  }
  HRESULT Next(ULONG count, Item** out, ULONG* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && position_ < items_.size(); ++n) {
      out[n] = items_[position_++];
      out[n]->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    position_ += count;
    if (position_ <= items_.size()) return S_OK;
    position_ = items_.size();
    return S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(Enum** copy) override {
    if (!copy) return E_POINTER;
    *copy = new (std::nothrow) ListEnumerator(iid_, items_, position_);
    return *copy ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~ListEnumerator() override {
    for (Item* item : items_) item->Release();
  }
  IID iid_;
  std::vector<Item*> items_;
  size_t position_;
};

}  // namespace plat::dshow
