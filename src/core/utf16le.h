#pragma once
// Wide strings as UTF-16LE bytes, unit by unit, whatever the size of wchar_t.
// Where wchar_t holds code points (32 bits), one above U+FFFF goes out as its
// surrogate pair; reading back yields the units. Plain C++.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<wchar_t>(LoadUtf16Unit(p + 2 * i));
    return text;
}

}  // namespace zozad
