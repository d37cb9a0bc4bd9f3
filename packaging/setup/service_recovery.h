#pragma once
// What the service control manager does when the vault service fails: the
// recovery actions the installer sets, and the setting of them.
#include "core/seam.h"
#include "install_data.h"
#include "platform/win.h"

#include <string>
#include <vector>

namespace setup {

struct RecoveryPlan {
    DWORD resetPeriodSeconds = 0;    // failures are counted afresh after this long
    std::vector<SC_ACTION> actions;  // first, second, then every later failure
};

// Restart 5 s after the first and the second failure, then 60 s after each
// further one; the count starts again after a day without failures.
RecoveryPlan DesignedRecovery();

// "restart after 5 s, restart after 5 s, restart after 60 s; reset after 86400 s"
std::wstring DescribeRecovery(const RecoveryPlan& plan);

// The service configuration calls behind SetServiceRecovery. A seam because
// Wine's service manager accepts recovery actions (ChangeServiceConfig2W
// returns TRUE) but keeps none: QueryServiceConfig2W answers
// ERROR_INVALID_LEVEL for them, and nothing reaches the service's registry
// key. Tests capture what is handed over instead.
struct ServiceConfigCalls {
    BOOL(WINAPI* change)(SC_HANDLE service, DWORD level, LPVOID info);
    BOOL(WINAPI* query)(SC_HANDLE service, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);
};
const ServiceConfigCalls& RealServiceConfigCalls();
extern zozad::Seam<const ServiceConfigCalls*> g_serviceConfigCalls;

// Sets DesignedRecovery() on the installed service, then reads the actions
// back. One line each goes to the report: what was set, and what the service
// manager reads back (or that it cannot tell). Returns 0, or the Win32 error of
// opening the service or of setting the actions; a read-back that differs
// from what was set is ERROR_INVALID_DATA.
DWORD SetServiceRecovery(const std::wstring& serviceName, Report report);

}  // namespace setup
