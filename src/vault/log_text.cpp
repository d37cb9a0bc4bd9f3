#include "vault/log_text.h"

namespace veskaccess {

std::wstring ForLog(const std::wstring& text, size_t maxChars) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring out;
    const size_t shown = text.size() > maxChars ? maxChars : text.size();
    out.reserve(shown);
    for (size_t i = 0; i < shown; ++i) {
        const wchar_t c = text[i];
        const unsigned u = static_cast<unsigned>(c) & 0xFFFFu;
        if (c == L'\r') {
            out += L"\\r";
        } else if (c == L'\n') {
            out += L"\\n";
        } else if (c == L'\t') {
            out += L"\\t";
        } else if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
            out += L"\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else if (u == 0x2028 || u == 0x2029) {
            out += L"\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
        } else {
            out += c;
        }
    }
    if (shown < text.size()) out += L"...(" + std::to_wstring(text.size()) + L" characters)";
    return out;
}

}  // namespace veskaccess
