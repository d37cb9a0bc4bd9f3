#pragma once

// True on Windows NT 6.x (Vista to 8.1 as the version call reports them without
// a manifest): GetVersionExW succeeds, the platform is NT and the major version is 6.
bool IsWindowsVersion6();
