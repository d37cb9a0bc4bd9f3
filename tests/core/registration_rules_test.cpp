// Text rules of self-registration: the per-user command and the help directory.
#include "core/registration_rules.h"

#include <gtest/gtest.h>

namespace {

// The whole word user in any letter case counts; padding spaces, extra or missing letters and a
// null command do not.
TEST(RegistrationRules, PerUserCommandMatchesTheWholeWordInAnyCase) {
    const struct {
        const wchar_t* command;
        bool perUser;
    } cases[] = {
        {L"user", true}, {L"USER", true},   {L"uSeR", true},   {L"users", false}, {L"use", false},
        {L"", false},    {L" user", false}, {L"user ", false}, {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy::IsPerUserCommand(c.command), c.perUser)
            << (c.command ? c.command : L"(null)");
}

TEST(RegistrationRules, HelpDirectoryIsThePathUpToTheLastSeparator) {
    const struct {
        const wchar_t* helpFile;
        const wchar_t* directory;
    } cases[] = {
        {L"C:\\Program Files\\Orvantis\\zozad.hlp", L"C:\\Program Files\\Orvantis\\"},
        {L"C:/docs/zozad.chm", L"C:/docs/"},
        {L"C:zozad.hlp", L"C:"},
        {L"\\\\server\\share\\dir/sub\\x.hlp", L"\\\\server\\share\\dir/sub\\"},
        {L"zozad.hlp", L""},
        {L"", L""},
    };
    // The directory keeps its final separator, and either slash kind counts. A drive colon ends
    // the directory as well, and a bare file name gives empty text.
    for (const auto& c : cases)
        EXPECT_EQ(policy::HelpDirectoryOf(c.helpFile), c.directory) << c.helpFile;

    const std::wstring longPath = L"C:\\" + std::wstring(300, L'a') + L"\\x.hlp";
    // The 304-character directory of this 309-character path comes back cut to 259 characters.
    EXPECT_EQ(policy::HelpDirectoryOf(longPath).size(), 259u);
}

}  // namespace
