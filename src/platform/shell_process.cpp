#include "platform/shell_process.h"

#include "core/names.h"
#include "platform/token_user.h"

#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <string_view>

namespace platform {

namespace {
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
// A process list larger than this is not asked for: no shell is found.
constexpr ULONG kMaxProcessListBytes = 64u * 1024 * 1024;
}  // namespace

// Processes are listed with one NtQuerySystemInformation call: the same list,
// in the same order, as a toolhelp snapshot gives, without the snapshot's
// section and copying, which cost a current-user read with no shell running
// tens of times the read itself.
UniqueHandle FindShellProcess(DWORD access, std::optional<DWORD> session) {
    UniqueHandle shell;
    static std::atomic<ULONG> sizeHint{64 * 1024};
    HeapBlock list;
    for (ULONG size = sizeHint.load(std::memory_order_relaxed);;) {
        list = HeapBlock(size);
        if (!list) return shell;
        ULONG needed = 0;
        const NTSTATUS status =
            ::NtQuerySystemInformation(SystemProcessInformation, list.get(), size, &needed);
        if (status == kStatusInfoLengthMismatch && size < kMaxProcessListBytes) {
            // Processes may start between the calls: leave room for some more.
            size = std::max(size * 2, needed + needed / 4);
            sizeHint.store(size, std::memory_order_relaxed);
            continue;
        }
        if (status < 0) return shell;
        break;
    }
    for (const BYTE* at = list.as<BYTE>();;) {
        const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(at);
        const std::wstring_view exe(entry->ImageName.Buffer ? entry->ImageName.Buffer : L"",
                                    entry->ImageName.Length / sizeof(wchar_t));
        if ((zozad::EqualsIgnoreCase(exe, L"explorer") ||
             zozad::EqualsIgnoreCase(exe, L"explorer.exe")) &&
            (!session || entry->SessionId == *session)) {
            // Only the first match counts, whether or not it opens.
            const auto pid =
                static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId));
            shell.reset(::OpenProcess(access, FALSE, pid));
            break;
        }
        if (entry->NextEntryOffset == 0) break;
        at += entry->NextEntryOffset;
    }
    return shell;
}

std::wstring ShellUserOfSessionOf(DWORD processId) {
    DWORD session = 0;
    if (processId == 0 || !::ProcessIdToSessionId(processId, &session)) return {};
    const UniqueHandle shell = FindShellProcess(PROCESS_QUERY_LIMITED_INFORMATION, session);
    return ProcessUserSidText(shell.get());
}

}  // namespace platform
