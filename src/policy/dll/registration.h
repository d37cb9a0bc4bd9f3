#pragma once
// Self-registration: the registry scripts and the type library, per machine
// or, once DllInstall was asked for "user", per user.
#include "platform/win.h"

namespace policy {

HRESULT RegisterServer() noexcept;
HRESULT UnregisterServer() noexcept;
HRESULT Install(BOOL install, const wchar_t* commandLine) noexcept;

}  // namespace policy
