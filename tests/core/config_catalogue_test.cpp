#include "core/config_catalogue.h"

#include <gtest/gtest.h>

using namespace Device::Config;

TEST(InstallDirectory, FromImagePathText) {
    struct Case {
        std::wstring imagePath, expected;
    };
    const Case cases[] = {
        {L"\"C:\\Program Files\\Orvantis\\VESKAccess.exe\"", L"C:\\Program Files\\Orvantis\\"},
        {L"\"C:\\A B\\svc.exe\" -k run --fast", L"C:\\A B\\"},
        {L"C:\\Plain\\svc.exe", L"C:\\Plain\\"},
        // Quotes go before the last backslash is sought: a backslash in the
        // arguments decides the directory.
        {L"\"C:\\A\\svc.exe\" -c C:\\x\\y.cfg", L"C:\\A\\svc.exe -c C:\\x\\"},
        {L"svc.exe", L"svc.exe"},
        {L"", L"C:\\Program Files\\Orvantis\\"},
        {L"\"\"", L"C:\\Program Files\\Orvantis\\"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, InstallDirectoryFromImagePath(c.imagePath)) << c.imagePath;
}
