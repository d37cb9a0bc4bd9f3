#pragma once
// The library's single module object: counts live objects and locks for
// DllCanUnloadNow, knows the library's file, supplies the registry scripts'
// replacements and hands out the process's global interface table.
#include "core/registration_rules.h"
#include "platform/win.h"

#include <objidl.h>

#include <atomic>
#include <string>

namespace policy {

class CKWSDKModule {
  public:
    static constexpr const wchar_t* kAppId = kZozadAppId;

    // Called on process attach; false makes loading fail.
    bool Init(HMODULE module) noexcept;
    HMODULE ModuleInstance() const noexcept;
    // Full path of the library file (of the executable when Init was never called).
    std::wstring ModulePath() const;

    long Lock() noexcept { return ++locks_; }
    long Unlock() noexcept { return --locks_; }
    long GetLockCount() const noexcept { return locks_.load(); }

    // The process's global interface table; the caller's thread must have COM initialised.
    HRESULT GetGITPtr(IGlobalInterfaceTable** git) const noexcept;

  private:
    std::atomic<long> locks_{0};
    std::atomic<HMODULE> module_{nullptr};
};

// The module object, created by static initialisation when the library loads.
CKWSDKModule& Module() noexcept;

}  // namespace policy
