/*
 * Asks the OS version call, with its deprecation warning silenced, whether the system is NT with
 * major version 6.
 */
#include "platform/windows_version.h"

#include "platform/win.h"

bool IsWindowsVersion6() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!::GetVersionExW(&info)) return false;
#pragma GCC diagnostic pop
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 6;
}
