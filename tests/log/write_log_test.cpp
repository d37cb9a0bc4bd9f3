#include "core/write_log.h"

#include "common/log_capture.h"
#include "log/write_log_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using logging::interim::CapturedLine;

// What the log calls made from inside the writer returned.
std::vector<int32_t> g_nestedResults;

// Records each line, and logs from inside the writer as its own helpers may:
// more lines than are kept for the outer line, and one for each kept line.
void ObserveAndLog(const CapturedLine& line) {
    testutil::LogCapture::Record(line);
    if (line.tag == L"Outer") {
        for (int i = 0; i <= static_cast<int>(logging::kMaxNestedLines); ++i)
            g_nestedResults.push_back(
                WriteLog(2, logging::kLevelFailure, 7, 100 + i, L"Nested", L"%s %d", L"kept", i));
    } else if (line.tag == L"Nested") {
        g_nestedResults.push_back(WriteLog(0, 1, 0, 1, L"Deeper", L"deeper"));
    }
}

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

// A line logged from inside the writer is written after the line being
// written, formatted as it was logged, to its own component; beyond a few
// they are dropped, and lines logged while those are written are dropped too,
// so nothing recurses.
TEST(LogCall, LinesLoggedFromInsideTheWriterFollowTheOuterLine) {
    testutil::LogCapture capture;
    g_nestedResults.clear();
    {
        const zozad::ScopedSeam<logging::LineObserver> observer(logging::LineObserverSeam(),
                                                                &ObserveAndLog);
        EXPECT_EQ(WriteLog(0, 3, 0, 1, L"Outer", L"outer"), logging::kLogHandled);
    }
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1 + logging::kMaxNestedLines);
    EXPECT_EQ(lines[0].tag, L"Outer");
    for (size_t i = 0; i < logging::kMaxNestedLines; ++i) {
        const CapturedLine& l = lines[1 + i];
        EXPECT_EQ(l.tag, L"Nested") << i;
        EXPECT_EQ(l.message, L"kept " + std::to_wstring(i)) << i;
        EXPECT_EQ(l.component, 2) << i;
        EXPECT_EQ(l.levelWord, logging::kLevelFailure) << i;
        EXPECT_EQ(l.errorCode, 7) << i;
        EXPECT_EQ(l.sourceLine, static_cast<int32_t>(100 + i)) << i;
    }
    std::vector<int32_t> expected(logging::kMaxNestedLines, logging::kLogHandled);
    expected.push_back(logging::kLogNoWriter);  // one more than is kept
    expected.insert(expected.end(), logging::kMaxNestedLines, logging::kLogNoWriter);  // Deeper
    EXPECT_EQ(g_nestedResults, expected);
}

}  // namespace
