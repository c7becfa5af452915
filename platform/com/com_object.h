// Reference counting and QueryInterface for the objects the families hand
// out: an object answers IUnknown, its own interface and optionally one more
// that it derives from.
#pragma once

#include <atomic>

#include "platform/com/com.h"

namespace plat {

template <class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid, const IID& alsoIid = IID_IUnknown) : iid_(iid), alsoIid_(alsoIid) {}

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualGUID(iid, iid_) && !IsEqualGUID(iid, alsoIid_) && !IsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
  IID iid_;
  IID alsoIid_;
};

}  // namespace plat
