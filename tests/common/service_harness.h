#pragma once
// Starting a server process for a test or a benchmark, waiting until it
// answers on its pipe, and stopping it again: through a named stop event it
// watches, or killed, by its process id. ServiceProcess runs VESKAccess.exe in
// its console mode from a private copy (the service keeps its stores next to
// its executable, and the registry store writes directly only in a process of
// that name).
#include "common/trusted_server.h"
#include "core/service_contract.h"
#include "pipe/named_pipe_client.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace testutil {

inline std::wstring ThisExe() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

inline std::wstring ThisExeDirectory() {
    const std::wstring p = ThisExe();
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

class ServerProcess {
  public:
    ServerProcess() {
        static std::atomic<int> counter{0};
        stopEvent_ = L"Local\\ZozadServerStop" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                     std::to_wstring(counter++);
    }
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The event the process is to watch; Stop() sets it.
    const std::wstring& stopEvent() const { return stopEvent_; }

    // Runs `commandLine` in `dir` (empty: ours) and waits until `pipe`
    // answers; false when the process ends first or the pipe does not appear
    // within about 30 s. `quiet` keeps its console output off ours
    // (benchmarks print lines that tools read).
    bool Start(std::wstring commandLine, const std::wstring& dir, const std::wstring& pipe,
               bool quiet) {
        // A restart reuses the name: the event the last Stop() set is open
        // again here, so it is cleared before the new process looks at it.
        stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, stopEvent_.c_str()));
        if (stop_) ::ResetEvent(stop_.get());
        STARTUPINFOW si{sizeof si};
        if (quiet) si.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION pi{};
        if (!stop_ || !::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, dir.empty() ? nullptr : dir.c_str(), &si, &pi))
            return false;
        process_.reset(pi.hProcess);
        platform::UniqueHandle thread(pi.hThread);
        for (int i = 0; i < 400; ++i) {
            if (::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) {
                DWORD code = 0;
                ::GetExitCodeProcess(process_.get(), &code);
                std::fwprintf(stderr, L"%ls ended at start with exit code %lu\n",
                              commandLine.c_str(), code);
                return false;
            }
            if (::WaitNamedPipeW(pipe.c_str(), 50)) return true;
            ::Sleep(25);
        }
        return false;
    }
    // Graceful stop; killed when it does not end within 10 s.
    void Stop() {
        if (!process_) return;
        ::SetEvent(stop_.get());
        if (::WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0)
            ::TerminateProcess(process_.get(), 1);
        ::WaitForSingleObject(process_.get(), 5000);
        process_.reset();
    }
    // 0 when not running.
    uint32_t processId() const { return process_ ? ::GetProcessId(process_.get()) : 0; }
    void Kill() {
        if (!process_) return;
        ::TerminateProcess(process_.get(), 9);
        ::WaitForSingleObject(process_.get(), 5000);
        process_.reset();
    }

  private:
    std::wstring stopEvent_;
    platform::UniqueHandle process_;
    platform::UniqueHandle stop_;
};

class ServiceProcess {
  public:
    // `dir` ends with a backslash and exists.
    explicit ServiceProcess(std::wstring dir) : dir_(std::move(dir)) {
        ::CopyFileW((ThisExeDirectory() + L"VESKAccess.exe").c_str(), exe().c_str(), FALSE);
    }
    std::wstring exe() const { return dir_ + L"VESKAccess.exe"; }

    // True once the service answers on its pipe.
    // The library talks to it as to the service while this object lives.
    bool Start(const std::wstring& extraArgs = L"", bool quiet = false) {
        const bool started = process_.Start(
            L"\"" + exe() + L"\" --console --stop-event " + process_.stopEvent() + L" " + extraArgs,
            dir_, kVeskRequestPipeName, quiet);
        TrustServerProcess::Set(started ? process_.processId() : 0);
        return started;
    }
    void Stop() { process_.Stop(); }
    void Kill() { process_.Kill(); }

    uint32_t processId() const { return process_.processId(); }

  private:
    TrustServerProcess trust_{0};
    std::wstring dir_;
    ServerProcess process_;
};

// VESKAccess.exe from a private copy, run by the service control manager under
// the service's own name, as an installation runs it: the library finds it
// there as the real service, also in processes the test starts. The
// registration goes again at the end.
class ScmVaultService {
  public:
    // `dir` ends with a backslash and exists.
    explicit ScmVaultService(std::wstring dir) : dir_(std::move(dir)) {
        ::CopyFileW((ThisExeDirectory() + L"VESKAccess.exe").c_str(), exe().c_str(), FALSE);
        manager_.reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        if (!manager_) return;
        Remove();  // left over by an earlier run
        service_.reset(::CreateServiceW(manager_.get(), kName, kName, SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                        SERVICE_ERROR_NORMAL, exe().c_str(), nullptr, nullptr,
                                        nullptr, nullptr, nullptr));
    }
    ~ScmVaultService() {
        Remove();
        for (int i = 0; i < 50 && !::DeleteFileW(exe().c_str()); ++i) ::Sleep(50);
    }
    ScmVaultService(const ScmVaultService&) = delete;
    ScmVaultService& operator=(const ScmVaultService&) = delete;

    std::wstring exe() const { return dir_ + L"VESKAccess.exe"; }
    bool registered() const { return static_cast<bool>(service_); }

    // True once it runs and answers on its pipe.
    bool Start() {
        pipe_transport::ForgetVaultServer();
        if (!service_ || !::StartServiceW(service_.get(), 0, nullptr)) return false;
        return WaitFor(SERVICE_RUNNING) && ::WaitNamedPipeW(kVeskRequestPipeName, 10000);
    }
    bool Stop() {
        SERVICE_STATUS status{};
        if (!service_ || !::ControlService(service_.get(), SERVICE_CONTROL_STOP, &status))
            return false;
        return WaitFor(SERVICE_STOPPED);
    }

  private:
    static constexpr const wchar_t* kName = vesk::contract::kServiceName;

    bool WaitFor(DWORD state) {
        for (int i = 0; i < 200; ++i) {
            SERVICE_STATUS_PROCESS status{};
            DWORD needed = 0;
            if (!::QueryServiceStatusEx(service_.get(), SC_STATUS_PROCESS_INFO,
                                        reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
                return false;
            if (status.dwCurrentState == state) return true;
            ::Sleep(50);
        }
        return false;
    }
    void Remove() {
        if (!manager_) return;
        platform::UniqueServiceHandle old(
            ::OpenServiceW(manager_.get(), kName, SERVICE_ALL_ACCESS));
        if (!old) return;
        service_.reset();
        SERVICE_STATUS status{};
        ::ControlService(old.get(), SERVICE_CONTROL_STOP, &status);
        for (int i = 0; i < 100; ++i) {
            SERVICE_STATUS_PROCESS s{};
            DWORD needed = 0;
            if (!::QueryServiceStatusEx(old.get(), SC_STATUS_PROCESS_INFO,
                                        reinterpret_cast<BYTE*>(&s), sizeof s, &needed) ||
                s.dwCurrentState == SERVICE_STOPPED)
                break;
            ::Sleep(50);
        }
        ::DeleteService(old.get());
    }

    std::wstring dir_;
    platform::UniqueServiceHandle manager_;
    platform::UniqueServiceHandle service_;
};

}  // namespace testutil
