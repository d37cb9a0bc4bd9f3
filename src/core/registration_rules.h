#pragma once
// Small text rules of self-registration. Plain C++.
#include <string>
#include <string_view>

namespace policy {

// The library's AppID: the DLL's registry scripts and the installer's
// generated rows take it from here.
inline constexpr wchar_t kZozadAppId[] = L"{C7D1D4D5-6282-41CC-BFDF-3036657FBC62}";

// DllInstall's command line switches on per-user registration when it is
// "user" in any case; the comparison includes the terminating NUL, so longer
// words such as "users" do not match. A null command line does not match.
bool IsPerUserCommand(const wchar_t* commandLine) noexcept;

// The help directory registered with the type library: the help file's path cut
// after its last backslash, slash or colon, at most 259 characters. An empty
// help file (the type library names none) or a bare file name gives no directory.
std::wstring HelpDirectoryOf(std::wstring_view helpFile);

}  // namespace policy
