/*
 * Runs the vault service process either under the service control manager or, with --console, in
 * the foreground. Both paths build the same default options, start a CVaultService on the shared
 * machine-registry store, block on a manual-reset stop event and then stop the service. Under the
 * manager, ControlHandler sets that event on stop or shutdown, and Report keeps the manager told
 * of each state change. In the console, a console control handler sets it instead. The log sink is
 * swapped in before either path runs.
 */
#include "vault_service/service_host.h"

#include "core/service_contract.h"
#include "core/write_log.h"
#include "location/config_root.h"
#include "log/write_log_sink.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "vault_service/machine_store.h"
#include "vault_service/vault_service.h"

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

namespace veskaccess {

namespace {

constexpr int32_t kLog = logging::kVESKAccess;

// The machine-wide registry, as every run of the service acts on it.
CMachineRegistryStore& MachineStore() {
    // A function-local static, built on the first call, so the service and console runs share one
    // store.
    static CMachineRegistryStore store;
    return store;
}

VaultServiceOptions DefaultOptions() {
    VaultServiceOptions o;
    o.pipe.pipeName = vesk::contract::kRequestPipeName;
    o.dataDirectory = CVaultService::DefaultDataDirectory();
    o.legacyDataDirectory = CVaultService::DefaultLegacyDataDirectory();
    o.configRoot = Device::Config::GetConfigRoot();
    // The buffer is cut to the length GetModuleFileNameW returns; if the call fails it returns 0,
    // leaving programPath empty.
    std::wstring program(32768, L'\0');
    program.resize(
        ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
    o.programPath = program;
    return o;
}

// ---- service control manager ------------------------------------------------

SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
SERVICE_STATUS g_status{};
HANDLE g_serviceStop = nullptr;

void Report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwWin32ExitCode = exitCode;
    g_status.dwWaitHint = waitHint;
    // Stop and shutdown are offered only while running; in pending or stopped states the manager
    // is told no controls are accepted.
    g_status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    ::SetServiceStatus(g_statusHandle, &g_status);
}

DWORD WINAPI ControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            // The 5000 ms wait hint tells the manager how long the stop may take before the next
            // status report.
            Report(SERVICE_STOP_PENDING, NO_ERROR, 5000);
            ::SetEvent(g_serviceStop);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
    // The name the manager started us under, so that a test registration
    // under another name works too.
    const wchar_t* name = argc > 0 && argv && argv[0] ? argv[0] : vesk::contract::kServiceName;
    g_statusHandle = ::RegisterServiceCtrlHandlerExW(name, ControlHandler, nullptr);
    if (!g_statusHandle) return;
    // Manual reset and initially unset, so once it is set it stays set, and the wait below returns
    // even if a stop arrives before the wait begins.
    platform::UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_serviceStop = stop.get();
    Report(SERVICE_START_PENDING, NO_ERROR, 10000);
    auto service = std::make_unique<CVaultService>(DefaultOptions(), MachineStore());
    // A failed event is checked only after the service object exists, so Stop runs on the service
    // in both failure cases before the service-specific error is reported.
    if (!stop || !service->Start()) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"ServiceMain",
                 L"The vault service could not start.");
        service->Stop();
        Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
        return;
    }
    Report(SERVICE_RUNNING);
    ::WaitForSingleObject(stop.get(), INFINITE);
    service->Stop();
    WriteLog(kLog, logging::kLevelResult, 0, __LINE__, L"ServiceMain",
             L"The vault service stopped.");
    Report(SERVICE_STOPPED);
}

// ---- console ------------------------------------------------------------------

HANDLE g_consoleStop = nullptr;

// Returning TRUE marks the control event as handled, so the default handler, which ends the
// process, does not run, and RunConsole stops the service itself.
BOOL WINAPI ConsoleHandler(DWORD) {
    ::SetEvent(g_consoleStop);
    return TRUE;
}

int RunConsole(int argc, wchar_t** argv) {
    VaultServiceOptions options = DefaultOptions();
    platform::UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Flags are read in pairs from argv[2] on, and a trailing flag without a value is ignored.
    // --stop-event replaces the unnamed event with a named one, so another process can end the run
    // by setting it.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::wstring flag = argv[i];
        const wchar_t* value = argv[i + 1];
        if (flag == L"--stop-event") {
            stop.reset(::CreateEventW(nullptr, TRUE, FALSE, value));
        } else if (flag == L"--io-timeout-ms") {
            options.pipe.ioTimeoutMs = static_cast<uint32_t>(std::wcstoul(value, nullptr, 10));
        } else if (flag == L"--workers") {
            options.pipe.workers = static_cast<int>(std::wcstol(value, nullptr, 10));
        } else {
            std::fwprintf(stderr, L"unknown option %ls\n", flag.c_str());
            return 2;
        }
    }
    // A value wcstol cannot parse yields 0 workers and is rejected here; exit code 2 means bad
    // arguments, 1 a failed start.
    if (!stop || options.pipe.workers < 1) return 2;
    g_consoleStop = stop.get();
    ::SetConsoleCtrlHandler(ConsoleHandler, TRUE);
    CVaultService service(options, MachineStore());
    if (!service.Start()) {
        std::fwprintf(stderr, L"VESKAccess: could not start (is the service running?)\n");
        service.Stop();
        return 1;
    }
    std::wprintf(L"VESKAccess: serving %ls\n", options.pipe.pipeName.c_str());
    std::fflush(stdout);
    ::WaitForSingleObject(stop.get(), INFINITE);
    service.Stop();
    return 0;
}

}  // namespace

void StartVaultServiceProcess() noexcept {
    // The sink first: everything after it may log.
    logging::LogSinkSeam().Swap(&logging::WriteToLogWriter);
}

int RunVaultServiceProcess(int argc, wchar_t** argv) {
    StartVaultServiceProcess();
    // --console is recognised only as the first argument.
    if (argc >= 2 && std::wstring(argv[1]) == L"--console") return RunConsole(argc, argv);
    SERVICE_TABLE_ENTRYW table[] = {
        {const_cast<LPWSTR>(vesk::contract::kServiceName), ServiceMain},
        {nullptr, nullptr},
    };
    // Blocks until the service stops; it fails at once when the process was not started by the
    // service control manager.
    if (!::StartServiceCtrlDispatcherW(table)) {
        std::fwprintf(stderr,
                      L"VESKAccess: not started by the service control manager (error %lu); "
                      L"use --console to run it in the foreground.\n",
                      ::GetLastError());
        return 1;
    }
    return 0;
}

}  // namespace veskaccess
