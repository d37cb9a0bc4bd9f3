/*
 * Escapes and shortens client text for logging.
 */
#include "vault/log_text.h"

#include "core/log_line.h"

namespace veskaccess {

std::wstring ForLog(const std::wstring& text, size_t maxChars) {
    std::wstring out;
    const size_t shown = text.size() > maxChars ? maxChars : text.size();
    logging::AppendEscaped(std::wstring_view(text).substr(0, shown), out);
    // With the default limit, 2000 characters keep the first 1024, then "...(2000 characters)".
    if (shown < text.size()) out += L"...(" + std::to_wstring(text.size()) + L" characters)";
    return out;
}

}  // namespace veskaccess
