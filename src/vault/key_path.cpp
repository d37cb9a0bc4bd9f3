#include "vault/key_path.h"

namespace veskaccess {

size_t KeyPath::Depth() const noexcept {
    size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
}

size_t KeyPath::LongestComponent() const noexcept {
    size_t longest = 0;
    for (const std::wstring_view part : *this)
        if (part.size() > longest) longest = part.size();
    return longest;
}

bool KeyPath::HasEmptyComponent() const noexcept {
    if (text_.empty()) return false;
    return text_.front() == L'\\' || text_.back() == L'\\' ||
           text_.find(L"\\\\") != std::wstring_view::npos;
}

}  // namespace veskaccess
