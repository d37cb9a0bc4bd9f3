#pragma once
// The full path of the process's executable.
#include "core/seam.h"
#include "platform/win.h"

#include <string>

// The main module's path, or "Unknown module" when it cannot be read.
std::wstring GetModuleFilePath();

namespace platform {

// Test seam: Wine never fails GetModuleFileNameW, so tests swap the call to reach
// the failure and long-path handling. Holds GetModuleFileNameW otherwise.
using GetModuleFileNameFn = DWORD(WINAPI*)(HMODULE, LPWSTR, DWORD);
zozad::Seam<GetModuleFileNameFn>& GetModuleFileNameSeam() noexcept;

}  // namespace platform
