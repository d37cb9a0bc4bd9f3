/*
 * Sends log lines to the Windows event log through a table of platform calls that tests can swap.
 * A report checks the line's level, reads the machine-wide switch, registers a source, attaches
 * the process user's SID when it can get one, and reports one or two strings.
 */
#include "log/event_report.h"

#include "core/event_fields.h"
#include "location/config_root.h"
#include "location/registry_primitives.h"
#include "log/debug_output.h"
#include "platform/token_user.h"

namespace logging {

const EventLogCalls& DefaultEventLogCalls() noexcept {
    // Built once and kept for the whole process, so the pointer the seam holds stays valid.
    static const EventLogCalls calls = {&::RegisterEventSourceW, &::ReportEventW,
                                        &::DeregisterEventSource, &::OpenProcessToken};
    return calls;
}

zozad::Seam<const EventLogCalls*>& EventLogCallsSeam() noexcept {
    static zozad::Seam<const EventLogCalls*> seam(&DefaultEventLogCalls());
    return seam;
}

bool GetTokenUserSid(platform::HeapBlock& sid) noexcept {
    // The table is fetched on every call, so a swapped table takes effect at once.
    const EventLogCalls& calls = *EventLogCallsSeam().Get();
    platform::UniqueHandle token;
    if (!calls.openProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        DebugOutput(L"OpenProcessToken failed. GetLastError returned: %d",
                    static_cast<int>(::GetLastError()));
        return false;
    }
    platform::TokenUserSid read = platform::ReadTokenUserSid(token.get());
    switch (read.failure) {
        case platform::TokenUserSidFailure::kNone:
            sid = std::move(read.sid);
            return true;
        case platform::TokenUserSidFailure::kTokenInformation:
            DebugOutput(L"GetTokenInformation failed. GetLastError returned: %d\n",
                        static_cast<int>(::GetLastError()));
            return false;
        case platform::TokenUserSidFailure::kInvalidSid:
            DebugOutput(L"The owner SID is invalid");
            return false;
        case platform::TokenUserSidFailure::kCopy:
            // No debugger message for a failed copy.
            return false;
    }
    return false;
}

bool ReportLogEvent(uint32_t levelWord, int32_t /*errorCode*/, const wchar_t* tag,
                    const wchar_t* message) noexcept {
    // Lines that are not candidates return before any registry read.
    if (!IsEventCandidate(levelWord)) return false;
    uint32_t enabled = 0;
    // The path is built as a wstring that may throw; in a noexcept function an escaping exception
    // would end the process.
    try {
        const std::wstring key =
            Device::Config::GetCatalogueKeyPath(Device::Config::kCatDeploymentOptions);
        // Any code other than 0 (key missing, value missing or not a DWORD) means no event.
        if (Device::Config::ReadMachineDword(key, kEventLogSwitch, enabled) != 0) return false;
    } catch (...) {
        return false;
    }
    if (!SwitchAllowsLevel(enabled, levelWord)) return false;
    if (!tag && !message) return false;

    const EventLogCalls& calls = *EventLogCallsSeam().Get();
    const platform::UniqueEventSource source(calls.registerEventSource(nullptr, kEventSourceName),
                                             calls.deregisterEventSource);
    if (!source) return false;
    platform::HeapBlock sid;
    // A failure is ignored and the event is written without a user.
    GetTokenUserSid(sid);  // without it the event carries no user

    // With no message the count is 1, so only the tag (empty when null) is read.
    const wchar_t* strings[2] = {tag ? tag : L"", message};
    const bool withMessage = message != nullptr;
    const BOOL written =
        calls.reportEvent(source.get(), EventTypeOf(levelWord), EventCategoryOf(levelWord),
                          withMessage ? kEventIdTagAndMessage : kEventIdTagOnly, sid.get(),
                          static_cast<WORD>(withMessage ? 2 : 1), 0, strings, nullptr);
    return written != FALSE;
}

}  // namespace logging
