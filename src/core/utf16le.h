#pragma once
// Wide strings as UTF-16LE bytes, unit by unit, whatever the size of wchar_t.
// Where wchar_t holds code points (32 bits), one above U+FFFF goes out as its
// surrogate pair; reading back yields the units. Every conversion between wide
// text and bytes in the library goes through here. Plain C++.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zozad {

// Calls put(unit) for each UTF-16 unit of the text.
template <class Put>
void ForEachUtf16Unit(std::wstring_view text, Put&& put) {
    for (const wchar_t c : text) {
        const uint32_t v = static_cast<uint32_t>(c);
        if (v > 0xFFFF && v <= 0x10FFFF) {
            put(static_cast<uint16_t>(0xD800 + ((v - 0x10000) >> 10)));
            put(static_cast<uint16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<uint16_t>(v));
        }
    }
}

// Number of UTF-16 units the text encodes to.
inline size_t Utf16UnitCount(std::wstring_view text) noexcept {
    if constexpr (sizeof(wchar_t) == 2) return text.size();
    size_t n = 0;
    ForEachUtf16Unit(text, [&](uint16_t) { ++n; });
    return n;
}

inline void StoreUtf16Unit(uint8_t* p, uint16_t unit) noexcept {
    p[0] = static_cast<uint8_t>(unit);
    p[1] = static_cast<uint8_t>(unit >> 8);
}

inline uint16_t LoadUtf16Unit(const uint8_t* p) noexcept {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The units of `bytes / 2` little-endian pairs (an odd last byte is left out).
inline std::wstring Utf16LeToWide(const uint8_t* p, size_t bytes) {
    std::wstring text(bytes / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<wchar_t>(LoadUtf16Unit(p + 2 * i));
    return text;
}

inline void AppendUtf16Le(std::wstring_view text, std::vector<uint8_t>& out) {
    out.reserve(out.size() + 2 * text.size());
    ForEachUtf16Unit(text, [&](uint16_t unit) {
        out.push_back(static_cast<uint8_t>(unit));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    });
}

// Stores the text's first `maxUnits` units at p; returns how many it stored.
inline size_t PutUtf16Le(std::wstring_view text, uint8_t* p, size_t maxUnits = SIZE_MAX) noexcept {
    size_t n = 0;
    ForEachUtf16Unit(text, [&](uint16_t unit) {
        if (n < maxUnits) StoreUtf16Unit(p + 2 * n++, unit);
    });
    return n;
}

// Index of the first zero unit among the `maxUnits` units at p, or maxUnits.
inline size_t Utf16LeZeroIndex(const uint8_t* p, size_t maxUnits) noexcept {
    size_t i = 0;
    while (i < maxUnits && LoadUtf16Unit(p + 2 * i) != 0) ++i;
    return i;
}

// Appends the UTF-8 bytes of code point `cp` (at most U+10FFFF).
inline void AppendUtf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-8 of the text's UTF-16 units; a surrogate without its partner becomes
// U+FFFD.
inline std::string ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    const auto put = [&](uint32_t c) { AppendUtf8(c, out); };
    constexpr uint32_t kReplacement = 0xFFFD;
    uint32_t high = 0;  // a high surrogate waiting for its low one
    ForEachUtf16Unit(text, [&](uint16_t unit) {
        const bool isLow = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high != 0) {
            if (isLow) {
                put(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00u));
                high = 0;
                return;
            }
            put(kReplacement);
            high = 0;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF)
            high = unit;
        else
            put(isLow ? kReplacement : unit);
    });
    if (high != 0) put(kReplacement);
    return out;
}

}  // namespace zozad
