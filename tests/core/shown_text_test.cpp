#include "core/shown_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>

namespace {

using zozad::ShownText;

// Reads the shown form back the way its description says a person reads it:
// \xHH and \uHHHH are escapes, every other backslash is itself.
std::wstring ReadBack(std::wstring_view shown) {
    const auto hex = [&](size_t at, size_t count) -> std::optional<uint32_t> {
        if (shown.size() < at + count) return std::nullopt;
        uint32_t v = 0;
        for (size_t i = at; i < at + count; ++i) {
            const wchar_t c = shown[i];
            const int d = c >= L'0' && c <= L'9'   ? c - L'0'
                          : c >= L'a' && c <= L'f' ? c - L'a' + 10
                          : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                                   : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<uint32_t>(d);
        }
        return v;
    };
    std::wstring text;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == L'\\' && i + 1 < shown.size()) {
            const size_t digits = shown[i + 1] == L'x' ? 2 : shown[i + 1] == L'u' ? 4 : 0;
            if (const auto v = digits ? hex(i + 2, digits) : std::nullopt) {
                text += static_cast<wchar_t>(*v);
                i += 1 + digits;
                continue;
            }
        }
        text += shown[i];
    }
    return text;
}

// Nothing a terminal acts on, nothing that reorders the display.
bool SafeToShow(std::wstring_view shown) {
    for (const wchar_t c : shown)
        if (zozad::IsControlCharacter(c) || zozad::IsBidiFormatting(c)) return false;
    return true;
}

TEST(ShownText, EscapesWhatActsOnATerminalAndKeepsOrdinaryText) {
    const struct {
        std::wstring in;
        std::wstring shown;
    } cases[] = {
        {L"\x1b[31mred\x1b[0m", L"\\x1B[31mred\\x1B[0m"},
        {L"bell\a", L"bell\\x07"},
        {L"\x1b]52;c;cm0gLXJmIH4=\a", L"\\x1B]52;c;cm0gLXJmIH4=\\x07"},
        {L"report\x202Etxt.exe", L"report\\u202Etxt.exe"},
        {L"\x202A\x202B\x202C\x202D\x2066\x2067\x2068\x2069\x200E\x200F\x061C",
         L"\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069\\u200E\\u200F\\u061C"},
        {L"\u009b2J\u0085\x7f", L"\\x9B2J\\x85\\x7F"},
        {L"a\tb\r\nc\u2028d", L"a\\x09b\\x0D\\x0Ac\\u2028d"},
        {std::wstring(L"nul\0end", 7), L"nul\\x00end"},
        // Letters of every script, accents and characters beyond the BMP stay.
        {L"Gr\u00fc\u00dfe, caf\u00e9, \u65e5\u672c\u8a9e, \u05e9\u05dc\u05d5\u05dd, "
         L"\u0645\u0631\u062d\u0628\u0627, \U0001F600",
         L"Gr\u00fc\u00dfe, caf\u00e9, \u65e5\u672c\u8a9e, \u05e9\u05dc\u05d5\u05dd, "
         L"\u0645\u0631\u062d\u0628\u0627, \U0001F600"},
        // Paths keep their backslashes; one that would read as an escape does not.
        {L"C:\\Users\\logs\\Keywarden.log", L"C:\\Users\\logs\\Keywarden.log"},
        {L"\\\\server\\share\\", L"\\\\server\\share\\"},
        {L"C:\\x86\\u0041\\xyz\\u12", L"C:\\x5Cx86\\x5Cu0041\\xyz\\u12"},
        {L"\\\x1b", L"\\\\x1B"},
    };
    for (const auto& c : cases) {
        const std::wstring shown = ShownText(c.in);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(SafeToShow(shown));
        EXPECT_EQ(ReadBack(shown), c.in);
    }
}

// Whatever the text, the shown form is safe and reads back to exactly it:
// strings built from the characters that matter to the form.
TEST(ShownText, EveryTextReadsBackExactly) {
    const wchar_t alphabet[] = {L'\\',   L'x',      L'u',    L'0',      L'7',      L'b',
                                L'F',    L'g',      L'\x1b', L'\a',     L'\n',     L'\x85',
                                L'\x7f', L'\x202e', L'\xe9', L'\x65e5', L'\x2068', L' '};
    std::mt19937 random(20240611);
    std::uniform_int_distribution<size_t> pick(0, std::size(alphabet) - 1);
    std::uniform_int_distribution<size_t> length(0, 10);
    for (int round = 0; round < 20000; ++round) {
        std::wstring text;
        for (size_t n = length(random); n > 0; --n) text += alphabet[pick(random)];
        const std::wstring shown = ShownText(text);
        ASSERT_TRUE(SafeToShow(shown)) << round;
        ASSERT_EQ(ReadBack(shown), text) << round;
    }
}

}  // namespace
