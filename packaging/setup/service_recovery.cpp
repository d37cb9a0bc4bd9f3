/*
 * Sets the designed failure actions on an installed service, then reads them back and compares,
 * writing a line to the caller's report at each step. The change and query calls go through
 * g_serviceConfigCalls, which by default points at the real service-configuration functions, so
 * tests can capture what is handed over. SameActions decides whether the read-back matches, and
 * DescribeRecovery turns either plan into the report's text.
 */
#include "service_recovery.h"

#include "cli.h"
#include "platform/unique_resource.h"

namespace setup {
namespace {

// Action delays are in milliseconds, while the reset period is in seconds, so a day is 86400 here.
constexpr DWORD kShortDelayMs = 5 * 1000;
constexpr DWORD kLongDelayMs = 60 * 1000;
constexpr DWORD kOneDaySeconds = 24 * 60 * 60;

// Delays are shown in whole seconds, truncated: 5000 ms gives "5 s" and 1500 ms gives "1 s". An
// action type outside the four known ones is shown by its number.
std::wstring DescribeAction(const SC_ACTION& action) {
    const std::wstring delay = std::to_wstring(action.Delay / 1000) + L" s";
    switch (action.Type) {
        case SC_ACTION_NONE:
            return L"nothing";
        case SC_ACTION_RESTART:
            return L"restart after " + delay;
        case SC_ACTION_REBOOT:
            return L"reboot after " + delay;
        case SC_ACTION_RUN_COMMAND:
            return L"run a command after " + delay;
        default:
            return L"action " + std::to_wstring(static_cast<int>(action.Type)) + L" after " + delay;
    }
}

// The reset period and the count must match, then each action's type and delay in order. A missing
// action array with a non-zero count counts as a difference.
bool SameActions(const RecoveryPlan& plan, const SERVICE_FAILURE_ACTIONSW& read) {
    if (read.dwResetPeriod != plan.resetPeriodSeconds || read.cActions != plan.actions.size())
        return false;
    for (DWORD i = 0; i < read.cActions; ++i)
        if (!read.lpsaActions || read.lpsaActions[i].Type != plan.actions[i].Type ||
            read.lpsaActions[i].Delay != plan.actions[i].Delay)
            return false;
    return true;
}

}  // namespace

const ServiceConfigCalls& RealServiceConfigCalls() {
    static const ServiceConfigCalls calls{&::ChangeServiceConfig2W, &::QueryServiceConfig2W};
    return calls;
}

zozad::Seam<const ServiceConfigCalls*> g_serviceConfigCalls{&RealServiceConfigCalls()};

RecoveryPlan DesignedRecovery() {
    return {kOneDaySeconds,
            {{SC_ACTION_RESTART, kShortDelayMs},
             {SC_ACTION_RESTART, kShortDelayMs},
             {SC_ACTION_RESTART, kLongDelayMs}}};
}

// Actions are joined with ", ". A plan without actions and a zero period gives "no actions; reset
// after 0 s".
std::wstring DescribeRecovery(const RecoveryPlan& plan) {
    std::wstring text;
    for (const SC_ACTION& action : plan.actions)
        text += (text.empty() ? L"" : L", ") + DescribeAction(action);
    if (text.empty()) text = L"no actions";
    return text + L"; reset after " + std::to_wstring(plan.resetPeriodSeconds) + L" s";
}

DWORD SetServiceRecovery(const std::wstring& serviceName, Report report) {
    const ServiceConfigCalls& calls = *g_serviceConfigCalls.Get();
    // When OpenSCManagerW fails, the service handle stays null, and the error reported below is
    // the one OpenSCManagerW left.
    platform::UniqueServiceHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    // Restart actions need SERVICE_START on the handle that sets them.
    platform::UniqueServiceHandle service(
        scm ? ::OpenServiceW(scm.get(), serviceName.c_str(),
                             SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_QUERY_CONFIG)
            : nullptr);
    if (!service) {
        const DWORD e = ::GetLastError();
        report(L"cannot open the service " + serviceName + L": " + cli::SystemMessage(e));
        return e;
    }
    // plan must outlive the change call, because set.lpsaActions points into its vector. It is not
    // const because the structure takes a non-const pointer.
    RecoveryPlan plan = DesignedRecovery();
    SERVICE_FAILURE_ACTIONSW set{};
    set.dwResetPeriod = plan.resetPeriodSeconds;
    set.cActions = static_cast<DWORD>(plan.actions.size());
    set.lpsaActions = plan.actions.data();
    if (!calls.change(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &set)) {
        const DWORD e = ::GetLastError();
        report(L"cannot set the recovery actions of " + serviceName + L": " +
               cli::SystemMessage(e));
        return e;
    }
    report(L"recovery actions of " + serviceName + L" set: " + DescribeRecovery(plan));

    DWORD needed = 0;
    // 1024 bytes covers the structure with a few actions. A larger answer is retried once, at the
    // size the first query reported.
    std::vector<BYTE> buffer(1024);
    BOOL read = calls.query(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                            static_cast<DWORD>(buffer.size()), &needed);
    if (!read && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > buffer.size()) {
        buffer.resize(needed);
        read = calls.query(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &needed);
    }
    if (!read) {
        // Not a failure of the installation: the actions were accepted.
        const DWORD e = ::GetLastError();
        report(L"recovery actions of " + serviceName + L" not read back: " + cli::SystemMessage(e));
        return 0;
    }
    // The actions pointer inside the answer points into buffer, so got is valid only while buffer
    // lives.
    const auto& got = *reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    RecoveryPlan readPlan{got.dwResetPeriod, {}};
    for (DWORD i = 0; got.lpsaActions && i < got.cActions; ++i)
        readPlan.actions.push_back(got.lpsaActions[i]);
    const bool same = SameActions(plan, got);
    report(L"recovery actions of " + serviceName + L" read back: " + DescribeRecovery(readPlan) +
           (same ? L"" : L" (not what was set)"));
    // kwsetup turns any non-zero return into its failed exit code, so a read-back that differs
    // fails the recover step.
    return same ? 0 : ERROR_INVALID_DATA;
}

}  // namespace setup
