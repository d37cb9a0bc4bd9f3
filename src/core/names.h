#pragma once
// The one rule for comparing names (registry keys and values, executable and
// file names, switches): ordinal and case-insensitive, each UTF-16 unit
// compared after towupper in the C runtime's default locale. That folds the
// ASCII letters only; the registry folds more, but every name the library
// compares by this rule is ASCII where case matters (roots, switches, the
// privileged executables), and the vault service keeps the names it is given.
// Plain C++.
#include <cstddef>
#include <cwctype>
#include <string>
#include <string_view>

namespace zozad {

inline wchar_t FoldCase(wchar_t c) noexcept {
    return static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
}

// The name with every unit folded: two names are equal under the rule exactly
// when their folded forms are, so the folded form can key a map.
inline std::wstring FoldedName(std::wstring_view name) {
    std::wstring out(name);
    for (wchar_t& c : out) c = FoldCase(c);
    return out;
}

inline bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

inline bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix) noexcept {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

inline bool EndsWithIgnoreCase(std::wstring_view text, std::wstring_view suffix) noexcept {
    return text.size() >= suffix.size() &&
           EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// Whether `needle` occurs in `text` under the same rule (an empty needle does).
inline bool ContainsIgnoreCase(std::wstring_view text, std::wstring_view needle) noexcept {
    if (needle.size() > text.size()) return false;
    for (size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (EqualsIgnoreCase(text.substr(i, needle.size()), needle)) return true;
    return false;
}

}  // namespace zozad
