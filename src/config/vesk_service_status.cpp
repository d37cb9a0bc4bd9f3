/*
 * Asks the service control manager whether the vault service is running, and exposes that check
 * through a process-wide seam that the store table calls. The seam starts out holding
 * CheckVESKAccessStatusDynamically, and a test may swap in another check.
 */
#include "config/vesk_service_status.h"

#include "core/service_contract.h"
#include "core/write_log.h"
#include "platform/unique_resource.h"

namespace Device::Config {
namespace {

constexpr wchar_t kCheckTag[] =
    L"Device::Config::`anonymous-namespace'::CheckVESKAccessStatusDynamically";

}  // namespace

zozad::Seam<ServiceStatusCheck>& ServiceStatusCheckSeam() noexcept {
    // Being a function-local static, the seam is built once on first call, thread-safely, and then
    // shared by every caller.
    static zozad::Seam<ServiceStatusCheck> seam(&CheckVESKAccessStatusDynamically);
    return seam;
}

bool CheckVESKAccessStatusDynamically() {
    platform::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__, kCheckTag,
                 L"OpenSCManager failed with %d", static_cast<int>(::GetLastError()));
        return false;
    }
    platform::UniqueServiceHandle service(
        ::OpenServiceW(manager.get(), vesk::contract::kServiceName, SERVICE_QUERY_STATUS));
    if (!service) {
        WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__, kCheckTag,
                 L"OpenService failed with %d", static_cast<int>(::GetLastError()));
        return false;
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // A failed query and every state other than running both give false, and neither is logged.
    return ::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                                  reinterpret_cast<BYTE*>(&status), sizeof status, &needed) &&
           status.dwCurrentState == vesk::contract::kServiceRunningState;
}

}  // namespace Device::Config
