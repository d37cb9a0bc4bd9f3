#pragma once
// Reports log lines to the Windows event log.
#include "core/seam.h"
#include "platform/unique_resource.h"

#include <cstdint>

namespace logging {

inline constexpr const wchar_t* kEventSourceName = L"Pellmark Keywarden";
inline constexpr const wchar_t* kEventLogSwitch = L"WindowsEventLogEnabled";

// Reports a line when bit 31 of the level word is set and the switch
// ("WindowsEventLogEnabled", read on every call) is at least the line's level.
// The error code is accepted but not used. True when an event was written.
bool ReportLogEvent(uint32_t levelWord, int32_t errorCode, const wchar_t* tag,
                    const wchar_t* message) noexcept;

// The user SID of the current process's token, copied into a block of the
// process heap. Failures are described on the debugger output.
bool GetTokenUserSid(platform::HeapBlock& sid) noexcept;

// The platform calls behind a report. Wine accepts event reports but keeps
// none, and its process token cannot be made unreadable, so tests swap these
// to see what a report hands to the platform. Production keeps the defaults.
struct EventLogCalls {
    HANDLE(WINAPI* registerEventSource)(LPCWSTR server, LPCWSTR source);
    BOOL(WINAPI* reportEvent)
    (HANDLE source, WORD type, WORD category, DWORD id, PSID user, WORD stringCount, DWORD dataSize,
     LPCWSTR* strings, LPVOID data);
    BOOL(WINAPI* deregisterEventSource)(HANDLE source);
    BOOL(WINAPI* openProcessToken)(HANDLE process, DWORD access, PHANDLE token);
};
// The real calls.
const EventLogCalls& DefaultEventLogCalls() noexcept;
// Holds DefaultEventLogCalls() unless a test swaps in a table of its own
// (which must outlive the swap).
zozad::Seam<const EventLogCalls*>& EventLogCallsSeam() noexcept;

}  // namespace logging
