#include "core/write_log.h"

#include "common/log_capture.h"

#include <gtest/gtest.h>

namespace {

using logging::interim::CapturedLine;

TEST(LogCall, ComponentOutsideRangeLogsToKeywarden) {
    testutil::LogCapture capture;
    const struct {
        int32_t id;
        int32_t expected;
    } cases[] = {{0, 0}, {1, 1}, {4, 4}, {5, 0}, {7, 0}, {-1, 0}, {INT32_MIN, 0}};
    for (const auto& c : cases) {
        capture.Clear();
        EXPECT_EQ(WriteLog(c.id, 3, 0, __LINE__, L"T", L"x"), 1) << c.id;
        const auto lines = capture.Lines();
        ASSERT_EQ(lines.size(), 1u) << c.id;
        EXPECT_EQ(lines[0].component, c.expected) << c.id;
    }
}

TEST(LogCall, FiltersOnLowSixteenBitsOfLevelWord) {
    testutil::LogCapture capture(/*level=*/1);
    EXPECT_EQ(WriteLog(0, logging::kErrorWord, 0, 1, L"T", L"error"), logging::kLogHandled);
    EXPECT_EQ(WriteLog(0, 3, 0, 2, L"T", L"result"), logging::kLogFiltered);
    EXPECT_EQ(WriteLog(0, 2, 0, 3, L"T", L"failure"), logging::kLogFiltered);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, L"error");
    EXPECT_EQ(lines[0].levelWord, 0x81300001u);
}

TEST(LogCall, FormatsWithWindowsWideConventions) {
    testutil::LogCapture capture;
    const std::wstring name = L"abc";
    WriteLog(1, 3, 0, 10, L"Fn", L"%s, pmsRet = %d, val = %x, %0x", name.c_str(), -3, 255u, 16u);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, L"abc, pmsRet = -3, val = ff, 10");
    EXPECT_EQ(lines[0].tag, L"Fn");
    EXPECT_EQ(lines[0].sourceLine, 10);
}

TEST(LogCall, NullTagAndFormatStillMakeALine) {
    testutil::LogCapture capture;
    EXPECT_EQ(WriteLog(0, 1, 0, 5, nullptr, nullptr), logging::kLogHandled);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].tag.empty());
    EXPECT_TRUE(lines[0].message.empty());
}

}  // namespace
