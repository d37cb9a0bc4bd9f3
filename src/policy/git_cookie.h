#pragma once
// An interface registered in the process's global interface table, revoked
// when its owner goes. The table comes from the module
// (CKWSDKModule::GetGITPtr) on the thread that registers or revokes, which
// must have COM initialised.
#include "platform/win.h"

#include <objidl.h>

#include <utility>

namespace policy {

class GitCookie {
  public:
    GitCookie() noexcept = default;
    // Registers `object` as `iid`. Empty when there is no table or it refuses;
    // `hr` (when given) tells which.
    static GitCookie Register(IUnknown* object, REFIID iid, HRESULT* hr = nullptr) noexcept;

    GitCookie(const GitCookie&) = delete;
    GitCookie& operator=(const GitCookie&) = delete;
    GitCookie(GitCookie&& o) noexcept : cookie_(std::exchange(o.cookie_, 0)) {}
    GitCookie& operator=(GitCookie&& o) noexcept {
        if (this != &o) {
            reset();
            cookie_ = std::exchange(o.cookie_, 0);
        }
        return *this;
    }
    ~GitCookie() { reset(); }

    DWORD get() const noexcept { return cookie_; }
    explicit operator bool() const noexcept { return cookie_ != 0; }
    // Revokes the registration now; the owner is empty afterwards.
    void reset() noexcept;

  private:
    explicit GitCookie(DWORD cookie) noexcept : cookie_(cookie) {}

    DWORD cookie_ = 0;
};

}  // namespace policy
