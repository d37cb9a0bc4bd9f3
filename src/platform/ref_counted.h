#pragma once
// The reference count of a COM object that owns itself: the creator holds the
// first reference, and the object deletes itself when the last one is released.
#include "platform/win.h"

#include <atomic>

namespace platform {

template <class Interface>
class RefCounted : public Interface {
  public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

  protected:
    virtual ~RefCounted() = default;

  private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace platform
