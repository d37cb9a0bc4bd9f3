/*
 * Implements the per-user switch test and the help-directory cut used by self-registration.
 */
#include "core/registration_rules.h"

#include "core/names.h"

#include <algorithm>

namespace policy {

bool IsPerUserCommand(const wchar_t* commandLine) noexcept {
    return commandLine && zozad::EqualsIgnoreCase(commandLine, L"user");
}

std::wstring HelpDirectoryOf(std::wstring_view helpFile) {
    constexpr size_t kMaxDirectory = 259;
    const size_t cut = helpFile.find_last_of(L"\\/:");
    if (cut == std::wstring_view::npos) return {};
    // The cut keeps the separator: "C:\help\x.chm" gives "C:\help\", and a longer directory is cut
    // to 259 characters.
    return std::wstring(helpFile.substr(0, std::min(cut + 1, kMaxDirectory)));
}

}  // namespace policy
