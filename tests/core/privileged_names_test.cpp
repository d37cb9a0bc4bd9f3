/*
 * Checks that the name test accepts the listed executable names in any letter case and rejects
 * near misses: a missing extension, an added suffix or prefix, empty text and other names.
 */
#include "core/privileged_names.h"

#include <gtest/gtest.h>

namespace registry = Device::Config::registry;

TEST(DirectWriteRule, FiveNamesInAnyCase) {
    for (const wchar_t* yes : {L"VESKAccess.exe", L"veskaccess.EXE", L"OvDesktopMgr.exe",
                               L"mpnotify.exe", L"LogonUI.exe", L"LsAsS.ExE"})
        EXPECT_TRUE(registry::IsPrivilegedExecutableName(yes)) << yes;
    for (const wchar_t* no :
         {L"lsass", L"lsass.exe.bak", L"xlsass.exe", L"test_config.exe", L"", L"explorer.exe"})
        EXPECT_FALSE(registry::IsPrivilegedExecutableName(no)) << no;
}
