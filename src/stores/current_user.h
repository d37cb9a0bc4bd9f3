#pragma once
// The current user's view of the registry for a value operation: when the
// host runs as another user than the shell (a service, say), "current user"
// means the shell's user, whose registry is opened while impersonating it.
#include "core/seam.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <string>

namespace Device::Config::registry {

// Which current-user root a value operation ended up with.
enum class CurrentUserSource {
    Predefined,  // HKEY_CURRENT_USER of the host (same user as the shell, or no shell)
    LuspEvent,   // "Local\LUSPEnabled" exists: the host's own HKEY_CURRENT_USER
    ShellUser,   // the shell user's registry, opened while impersonating it
};
struct CurrentUserRoot {
    platform::UniqueRegKey opened;  // set only for ShellUser; closed with this object
    HKEY key = HKEY_CURRENT_USER;
    CurrentUserSource source = CurrentUserSource::Predefined;
};
CurrentUserRoot GetCurrentUserRootKey();

// The first process named "explorer" or "explorer.exe" (any case), opened with
// full access; none when it does not open.
platform::UniqueHandle FindShellProcess();
// Whether the host runs as the shell's user; hands the shell process out.
bool IsSameUserAsShell(platform::UniqueHandle& shell);
// The process's user SID as text ("S-1-5-..."); the host when `process` is
// null; empty on any failure.
std::wstring GetProcessUserSid(HANDLE process = nullptr);
// Adds an entry to the token's DACL that lets the calling account query it.
// Failures end it silently.
void GrantTokenQueryToCaller(HANDLE token);

// Seam: Wine runs every process under the one account of the prefix, so a
// shell that belongs to another user can only be shown by replacing how a
// process's user is read. Holds GetProcessUserSid unless a test swaps it.
using ProcessSidReader = std::wstring (*)(HANDLE process);
zozad::Seam<ProcessSidReader>& ProcessSidReaderSeam() noexcept;

}  // namespace Device::Config::registry
