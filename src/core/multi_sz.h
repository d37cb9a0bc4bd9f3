#pragma once
// The registry's string-list layout: each string followed by one NUL, a final
// extra NUL ending the list. Plain C++: no platform headers here.
#include <cstddef>
#include <string>
#include <vector>

namespace Device::Config {

// Walks `count` characters: each run up to a NUL is one string (an empty first
// one included); a NUL right after a terminator ends the list; a lone NUL is the
// empty list. Never reads past `count`; a final string without its NUL is kept.
std::vector<std::wstring> ParseMultiSz(const wchar_t* data, size_t count);

// Each string and one NUL, then the closing NUL; the empty list is a lone NUL.
// Empty strings are written as they are (one after the first ends the list for
// a reader).
std::vector<wchar_t> BuildMultiSz(const std::vector<std::wstring>& list);

}  // namespace Device::Config
