#pragma once
// The shell process: the first process named "explorer" or "explorer.exe"
// (any case) in the system's process list. Whose it is tells who sits at the
// console: the library reads "current user" values in that user's registry
// when it runs under another account, and the vault service lets
// administrators and SYSTEM reach that user's current-user entries.
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <optional>
#include <string>

namespace platform {

// The first shell process in the list (in session `session` when one is
// given), opened with `access`; none when there is none or it does not open
// (only the first match counts).
UniqueHandle FindShellProcess(DWORD access, std::optional<DWORD> session = std::nullopt);

// The user SID (as text) of the shell process in the session of process
// `processId`; empty when the session, its shell or the shell's user cannot
// be learned.
std::wstring ShellUserOfSessionOf(DWORD processId);

}  // namespace platform
