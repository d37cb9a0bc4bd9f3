/*
 * Measures a path's components in one walk and spots empty runs in its raw text.
 */
#include "vault/key_path.h"

namespace veskaccess {

KeyPath::Measure KeyPath::Measured() const noexcept {
    Measure m;
    for (const std::wstring_view part : *this) {
        ++m.depth;
        if (part.size() > m.longest) m.longest = part.size();
    }
    return m;
}

bool KeyPath::HasEmptyComponent() const noexcept {
    // An empty text is the root, not an empty run.
    if (text_.empty()) return false;
    return text_.front() == L'\\' || text_.back() == L'\\' ||
           text_.find(L"\\\\") != std::wstring_view::npos;
}

}  // namespace veskaccess
