// A service that only starts and stops: enough for the service control
// manager to report it running or stopped under the vault service's name.
#include "platform/unique_resource.h"
#include "platform/win.h"

namespace {

SERVICE_STATUS_HANDLE g_status = nullptr;
platform::UniqueHandle g_stop;

void Report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    ::SetServiceStatus(g_status, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING);
        ::SetEvent(g_stop.get());
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    g_status = ::RegisterServiceCtrlHandlerExW(L"VESKAccess", Handler, nullptr);
    if (!g_status) return;
    g_stop.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Report(SERVICE_RUNNING);
    ::WaitForSingleObject(g_stop.get(), INFINITE);
    Report(SERVICE_STOPPED);
}

}  // namespace

int main() {
    wchar_t name[] = L"VESKAccess";
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
