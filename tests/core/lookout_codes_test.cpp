/*
 * Checks that the error-code conversion returns codes 0 to 12 unchanged without logging and turns
 * 13, 100 and -1 into 2, writing one failure line each at level word 1, which LogSinkCapture
 * collects.
 */
#include "core/lookout_codes.h"

#include "log_sink_capture.h"

#include <gtest/gtest.h>

namespace {

constexpr wchar_t kConvertTag[] = L"LookoutWrapper::ConvertLookoutInterfaceErrorCode";

TEST(LookoutCodes, ErrorCodeConversionKeepsLookoutRangeOnly) {
    coretest::LogSinkCapture log;
    for (int32_t code = 0; code <= 12; ++code)
        EXPECT_EQ(LookoutWrapper::ConvertLookoutInterfaceErrorCode(code), code);
    // The in-range codes must leave nothing under the conversion's tag.
    EXPECT_TRUE(log.Messages(kConvertTag).empty());
    for (const int32_t code : {13, 100, -1})
        EXPECT_EQ(LookoutWrapper::ConvertLookoutInterfaceErrorCode(code), 2);
    const auto lines = log.Messages(kConvertTag);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(
        lines[0],
        L"Failed. Wrong error code 13, Lookout Error Code Max = 13, Expected Error Code Max = 13");
    EXPECT_EQ(
        lines[2],
        L"Failed. Wrong error code -1, Lookout Error Code Max = 13, Expected Error Code Max = 13");
    for (const auto& l : log.Lines()) {
        if (l.tag == kConvertTag) {
            EXPECT_EQ(l.levelWord, 1u);
        }
    }
}

}  // namespace
