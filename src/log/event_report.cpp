#include "log/event_report.h"

#include "core/event_fields.h"
#include "location/config_root.h"
#include "location/registry_primitives.h"
#include "log/debug_output.h"

namespace logging {

const EventLogCalls& DefaultEventLogCalls() noexcept {
    static const EventLogCalls calls = {&::RegisterEventSourceW, &::ReportEventW,
                                        &::DeregisterEventSource, &::OpenProcessToken};
    return calls;
}

zozad::Seam<const EventLogCalls*>& EventLogCallsSeam() noexcept {
    static zozad::Seam<const EventLogCalls*> seam(&DefaultEventLogCalls());
    return seam;
}

bool GetTokenUserSid(platform::HeapBlock& sid) noexcept {
    const EventLogCalls& calls = *EventLogCallsSeam().Get();
    platform::UniqueHandle token;
    if (!calls.openProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        DebugOutput(L"OpenProcessToken failed. GetLastError returned: %d",
                    static_cast<int>(::GetLastError()));
        return false;
    }
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size) &&
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        DebugOutput(L"GetTokenInformation failed. GetLastError returned: %d\n",
                    static_cast<int>(::GetLastError()));
        return false;
    }
    platform::HeapBlock info(size);
    if (!info || !::GetTokenInformation(token.get(), TokenUser, info.get(), size, &size)) {
        DebugOutput(L"GetTokenInformation failed. GetLastError returned: %d\n",
                    static_cast<int>(::GetLastError()));
        return false;
    }
    PSID user = info.as<TOKEN_USER>()->User.Sid;
    if (!::IsValidSid(user)) {
        DebugOutput(L"The owner SID is invalid");
        return false;
    }
    const DWORD length = ::GetLengthSid(user);
    platform::HeapBlock copy(length);
    if (!copy || !::CopySid(length, copy.get(), user)) return false;
    sid = std::move(copy);
    return true;
}

bool ReportLogEvent(uint32_t levelWord, int32_t /*errorCode*/, const wchar_t* tag,
                    const wchar_t* message) noexcept {
    if (!IsEventCandidate(levelWord)) return false;
    uint32_t enabled = 0;
    try {
        const std::wstring key =
            Device::Config::GetCatalogueKeyPath(Device::Config::kCatDeploymentOptions);
        if (Device::Config::ReadMachineDword(key, kEventLogSwitch, enabled) != 0) return false;
    } catch (...) {
        return false;
    }
    if (!SwitchAllowsLevel(enabled, levelWord)) return false;
    if (!tag && !message) return false;

    const EventLogCalls& calls = *EventLogCallsSeam().Get();
    const HANDLE source = calls.registerEventSource(nullptr, kEventSourceName);
    if (!source) return false;
    platform::HeapBlock sid;
    GetTokenUserSid(sid);  // without it the event carries no user

    const wchar_t* strings[2] = {tag ? tag : L"", message};
    const bool withMessage = message != nullptr;
    const BOOL written =
        calls.reportEvent(source, EventTypeOf(levelWord), EventCategoryOf(levelWord),
                          withMessage ? kEventIdTagAndMessage : kEventIdTagOnly, sid.get(),
                          static_cast<WORD>(withMessage ? 2 : 1), 0, strings, nullptr);
    calls.deregisterEventSource(source);
    return written != FALSE;
}

}  // namespace logging
