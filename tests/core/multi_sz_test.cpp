/*
 * Checks reading a NUL-separated list from a pointer and a unit count, and building one from
 * strings.
 */
#include "core/multi_sz.h"
#include "core/config_inf.h"

#include <gtest/gtest.h>

using namespace Device::Config;

TEST(MultiSzLayout, ParsesEveryShapeWithinTheData) {
    struct Case {
        std::wstring data;
        StringList expected;
    };
    // Parsing stops at the list's closing NUL and ignores the data after it, or stops at the end
    // of the data, keeping an unterminated last string.
    const Case cases[] = {
        {std::wstring(L"a\0bc\0\0", 7), {L"a", L"bc"}},
        {std::wstring(L"\0", 1), {}},
        {std::wstring(L"\0\0", 2), {L""}},
        {std::wstring(L"\0a\0\0", 4), {L"", L"a"}},
        {std::wstring(L"a\0\0b\0\0", 6), {L"a"}},  // the closing NUL ends the list
        {std::wstring(L"a\0b", 3), {L"a", L"b"}},  // unterminated: the tail is kept
        {std::wstring(L"a\0", 2), {L"a"}},         // a single terminator is enough
        {std::wstring(L"abc", 3), {L"abc"}},
        {std::wstring(), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, ParseMultiSz(c.data.data(), c.data.size()));
    // Building ends with an extra NUL, so an empty list is one NUL and a list of one empty string
    // is two.
    EXPECT_EQ(std::vector<wchar_t>(1, L'\0'), BuildMultiSz({}));
    EXPECT_EQ(std::vector<wchar_t>(2, L'\0'), BuildMultiSz({L""}));
    EXPECT_EQ((std::vector<wchar_t>{L'a', 0, L'b', L'c', 0, 0}), BuildMultiSz({L"a", L"bc"}));
}
