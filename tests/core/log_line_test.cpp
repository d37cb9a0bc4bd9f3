/*
 * Checks how a log line is built in a LineBuffer. The head holds the level, the bracketed time, an
 * empty piece, the process and thread, an optional session, a fixed {Empty!} piece and an optional
 * tag and source line. The message follows, then an optional hex error piece. Compose runs those
 * three steps in that order. The tests cover which optional pieces appear, level masking, zero
 * padding, cutting at the buffer end and the rotation stamp.
 */
#include "core/log_line.h"

#include <gtest/gtest.h>

namespace {

using logging::AppendLineHead;
using logging::AppendLineTail;
using logging::LineBuffer;
using logging::LineFields;

LineFields FixedFields() {
    LineFields f;
    f.level = 3;
    f.time = {2026, 12, 7, 1, 19, 19, 123};
    f.processId = 4242;
    f.threadId = 5150;
    f.sessionText = L"1";
    f.tag = L"CPolicyMgrStub::RetrieveBoolPolicy";
    f.sourceLine = 161;
    return f;
}

// With the default 20481 units the text stops at 20480 characters, and 8 units give 7, so a buffer
// of N units holds at most N - 1 characters.
std::wstring Compose(const LineFields& f, std::wstring_view message, size_t units = 20481) {
    LineBuffer b(units);
    AppendLineHead(b, f);
    b.Append(message);
    AppendLineTail(b, f.errorCode);
    return std::wstring(b.Text());
}

TEST(LineFormat, PiecesInOrder) {
    EXPECT_EQ(Compose(FixedFields(), L"MyPolicy, pmsRet = 2, val = true"),
              L"L:3, [2026-12-07 01:19:19:123], , P:4242, T:5150, S:1, {Empty!}, "
              L"CPolicyMgrStub::RetrieveBoolPolicy, LN:161, MyPolicy, pmsRet = 2, val = true");
}

TEST(LineFormat, OptionalPiecesAppearOnlyWhenGiven) {
    struct Case {
        const wchar_t* tag;
        int32_t line;
        int32_t error;
        const wchar_t* session;
        const wchar_t* expected;
    } cases[] = {
        {nullptr, 0, 0, L"", L"L:3, [2026-12-07 01:19:19:123], , P:4242, T:5150, {Empty!}, m"},
        {L"", -5, -1, L"", L"L:3, [2026-12-07 01:19:19:123], , P:4242, T:5150, {Empty!}, , m"},
        {L"F", 1, 255, L"a",
         L"L:3, [2026-12-07 01:19:19:123], , P:4242, T:5150, S:a, {Empty!}, F, LN:1, m, E:0xff"},
        {nullptr, 0, 0x7fffffff, L"",
         L"L:3, [2026-12-07 01:19:19:123], , P:4242, T:5150, {Empty!}, m, E:0x7fffffff"},
    };
    for (const auto& c : cases) {
        LineFields f = FixedFields();
        f.tag = c.tag;
        f.sourceLine = c.line;
        f.errorCode = c.error;
        f.sessionText = c.session;
        EXPECT_EQ(Compose(f, L"m"), c.expected);
    }
}

TEST(LineFormat, LevelIsTheLowBitsAndTimeIsZeroPadded) {
    LineFields f = FixedFields();
    // 0x81300001 & 0xFFFF is 1, so the line shows L:1; year 7 and millisecond 6 are padded to four
    // and three digits.
    f.level = 0x81300001 & 0xFFFF;
    f.time = {7, 1, 2, 3, 4, 5, 6};
    f.tag = nullptr;
    f.sourceLine = 0;
    f.sessionText = {};
    EXPECT_EQ(Compose(f, L""), L"L:1, [0007-01-02 03:04:05:006], , P:4242, T:5150, {Empty!}, ");
}

TEST(LineFormat, TooLongTextIsCutAtTheBufferEnd) {
    const std::wstring huge(30000, L'x');
    LineFields f = FixedFields();
    f.errorCode = 5;
    const std::wstring line = Compose(f, huge);
    ASSERT_EQ(line.size(), 20480u);
    EXPECT_EQ(line.substr(0, 4), L"L:3,");
    EXPECT_EQ(line.back(), L'x');  // the error piece found no room

    // A tiny buffer cuts inside the fixed pieces as well.
    EXPECT_EQ(Compose(f, L"m", 8), L"L:3, [2");
}

TEST(LineFormat, RotationStampIsDayMonthYearThenTime) {
    EXPECT_EQ(logging::RotationStamp({2026, 12, 7, 1, 19, 19, 123}), L"07122026-011919123");
    EXPECT_EQ(logging::RotationStamp({2027, 1, 31, 23, 5, 9, 7}), L"31012027-230509007");
}

}  // namespace
