#include "core/shown_text.h"

#include <cstdint>

namespace zozad {

namespace {

bool IsHexDigit(wchar_t c) noexcept {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

bool HexDigitsAt(std::wstring_view text, size_t at, size_t count) noexcept {
    if (text.size() < at + count) return false;
    for (size_t i = at; i < at + count; ++i)
        if (!IsHexDigit(text[i])) return false;
    return true;
}

// Whether the backslash at `at` would be read as the start of an escape.
bool StartsEscape(std::wstring_view text, size_t at) noexcept {
    if (at + 1 >= text.size()) return false;
    const wchar_t next = text[at + 1];
    return (next == L'x' && HexDigitsAt(text, at + 2, 2)) ||
           (next == L'u' && HexDigitsAt(text, at + 2, 4));
}

}  // namespace

bool IsControlCharacter(wchar_t c) noexcept {
    const uint32_t u = static_cast<uint32_t>(c);
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

bool IsBidiFormatting(wchar_t c) noexcept {
    const uint32_t u = static_cast<uint32_t>(c);
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

void AppendUnitEscape(wchar_t c, std::wstring& out) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    const uint32_t u = static_cast<uint32_t>(c) & 0xFFFFu;
    out += u < 0x100 ? L"\\x" : L"\\u";
    for (int shift = u < 0x100 ? 4 : 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
}

std::wstring ShownText(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        // Only the backslash is replaced; the x or u after it is copied, so "\x41" shows as
        // "\x5Cx41".
        if (IsControlCharacter(c) || IsBidiFormatting(c) || (c == L'\\' && StartsEscape(text, i)))
            AppendUnitEscape(c, out);
        else
            out += c;
    }
    return out;
}

}  // namespace zozad
