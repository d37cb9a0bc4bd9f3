// Wide text and its UTF-16LE units. Where wchar_t has 32 bits (the native
// build) a character above U+FFFF is one wchar_t; on the wire it is the same
// surrogate pair as where wchar_t has 16 bits.
#include "core/utf16le.h"

#include <gtest/gtest.h>

namespace {

// "A", U+1F600, "z": four UTF-16 units on every platform.
const std::wstring kWideText = L"A\U0001F600z";
const std::vector<uint8_t> kWideTextBytes = {0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x7A, 0x00};
const std::string kWideTextUtf8 = "A\xF0\x9F\x98\x80z";

TEST(Utf16Le, CharacterAboveTheBasicPlaneIsASurrogatePairOnTheWire) {
    std::vector<uint8_t> bytes;
    zozad::AppendUtf16Le(kWideText, bytes);
    EXPECT_EQ(bytes, kWideTextBytes);
    EXPECT_EQ(zozad::Utf16UnitCount(kWideText), 4u);
    EXPECT_EQ(zozad::ToUtf8(kWideText), kWideTextUtf8);
    // Reading back yields the units, which are the same text.
    const std::wstring back = zozad::Utf16LeToWide(bytes.data(), bytes.size());
    EXPECT_EQ(zozad::ToUtf8(back), kWideTextUtf8);
}

}  // namespace
