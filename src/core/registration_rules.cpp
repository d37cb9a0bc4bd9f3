#include "core/registration_rules.h"

#include <algorithm>
#include <cwctype>

namespace policy {

bool IsPerUserCommand(const wchar_t* commandLine) noexcept {
    if (!commandLine) return false;
    static constexpr wchar_t kUser[] = L"user";
    for (size_t i = 0; i < sizeof kUser / sizeof kUser[0]; ++i) {  // includes the NUL
        if (std::towlower(commandLine[i]) != kUser[i]) return false;
        if (commandLine[i] == L'\0') break;
    }
    return true;
}

std::wstring HelpDirectoryOf(std::wstring_view helpFile) {
    constexpr size_t kMaxDirectory = 259;
    const size_t cut = helpFile.find_last_of(L"\\/:");
    if (cut == std::wstring_view::npos) return {};
    return std::wstring(helpFile.substr(0, std::min(cut + 1, kMaxDirectory)));
}

}  // namespace policy
