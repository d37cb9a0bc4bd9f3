#include "core/multi_sz.h"

namespace Device::Config {

std::vector<std::wstring> ParseMultiSz(const wchar_t* data, size_t count) {
    std::vector<std::wstring> out;
    if (data == nullptr || count == 0) return out;
    if (count == 1 && data[0] == L'\0') return out;
    size_t pos = 0;
    while (pos < count) {
        size_t end = pos;
        while (end < count && data[end] != L'\0') ++end;
        out.emplace_back(data + pos, end - pos);
        // Unterminated tail, data that ends right after a terminator, or a
        // terminator followed by the closing NUL: the list is complete.
        if (end + 1 >= count || data[end + 1] == L'\0') break;
        pos = end + 1;
    }
    return out;
}

std::vector<wchar_t> BuildMultiSz(const std::vector<std::wstring>& list) {
    size_t total = 1;
    for (const auto& s : list) total += s.size() + 1;
    std::vector<wchar_t> buffer(total, L'\0');
    size_t pos = 0;
    for (const auto& s : list) {
        s.copy(buffer.data() + pos, s.size());
        pos += s.size() + 1;
    }
    return buffer;
}

}  // namespace Device::Config
