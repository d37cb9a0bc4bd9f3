#pragma once
// The current user's view of the registry for a value operation: when the
// host runs as another user than the shell (a service, say), "current user"
// means the shell's user, whose registry is opened while impersonating it.
#include "core/seam.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <memory>
#include <string>

namespace Device::Config::registry {

// Which current-user root a value operation ended up with.
enum class CurrentUserSource {
    Predefined,  // HKEY_CURRENT_USER of the host (same user as the shell, or no shell)
    LuspEvent,   // "Local\LUSPEnabled" exists: the host's own HKEY_CURRENT_USER
    ShellUser,   // the shell user's registry, opened while impersonating it
};
struct CurrentUserRoot {
    // Set only for ShellUser: the shell user's registry, shared with later
    // lookups and kept open at least as long as this object.
    std::shared_ptr<const platform::UniqueRegKey> opened;
    HKEY key = HKEY_CURRENT_USER;
    CurrentUserSource source = CurrentUserSource::Predefined;
};
// The shell process, its user and the shell user's opened registry are kept
// while they stand: each call checks that the shell process still runs (a
// swapped ProcessSidReaderSeam is also asked again about both users every
// time), and looks again when not. With no shell running, every call searches
// the processes again. The host's user, fixed for the process's lifetime, is
// read once with the platform's reader. "Local\LUSPEnabled" is checked on
// every call.
CurrentUserRoot GetCurrentUserRootKey();

// The shell process (platform/shell_process.h), opened with full access; none
// when it does not open.
platform::UniqueHandle FindShellProcess();
// Seam: Wine keeps its own explorer.exe running, listed before any shell a test
// starts, so a shell that ends and is replaced can only be shown by replacing
// how the shell is found. Holds FindShellProcess unless a test swaps it.
using ShellFinder = platform::UniqueHandle (*)();
zozad::Seam<ShellFinder>& ShellFinderSeam() noexcept;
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
