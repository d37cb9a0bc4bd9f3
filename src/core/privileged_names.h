#pragma once
// The processes that may write machine-wide configuration themselves; every
// other process has its machine-wide writes carried out by the vault service.
// Plain C++.
#include "core/names.h"

#include <string_view>

namespace Device::Config::registry {

// Whether an executable's base name ("lsass.exe") is one of the five, under
// the one name comparison rule.
inline bool IsPrivilegedExecutableName(std::wstring_view baseName) noexcept {
    constexpr std::wstring_view kNames[] = {L"VESKAccess.exe", L"OvDesktopMgr.exe", L"mpnotify.exe",
                                            L"logonui.exe", L"lsass.exe"};
    for (const std::wstring_view n : kNames)
        if (zozad::EqualsIgnoreCase(baseName, n)) return true;
    return false;
}

}  // namespace Device::Config::registry
