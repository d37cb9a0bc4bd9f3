#pragma once
// Runs VESKAccess.exe in its console mode from a private copy (the service
// keeps its stores next to its executable, and the registry store writes
// directly only in a process of that name). Stopped through its stop event,
// or killed, by process id.
#include "pipe/named_pipe_client.h"
#include "platform/unique_resource.h"

#include <cstdio>
#include <string>

namespace testutil {

inline std::wstring ThisExeDirectory() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

class ServiceProcess {
  public:
    // `dir` ends with a backslash and exists.
    explicit ServiceProcess(std::wstring dir) : dir_(std::move(dir)) {
        ::CopyFileW((ThisExeDirectory() + L"VESKAccess.exe").c_str(), exe().c_str(), FALSE);
    }
    ~ServiceProcess() { Stop(); }
    std::wstring exe() const { return dir_ + L"VESKAccess.exe"; }

    // True once the service answers on its pipe. `quiet` keeps the service's
    // console output off ours (benchmarks print lines that tools read).
    bool Start(const std::wstring& extraArgs = L"", bool quiet = false) {
        static int counter = 0;
        const std::wstring event = L"Local\\ZozadVaultTestStop" +
                                   std::to_wstring(::GetCurrentProcessId()) + L"_" +
                                   std::to_wstring(counter++);
        stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, event.c_str()));
        std::wstring cmd = L"\"" + exe() + L"\" --console --stop-event " + event + L" " + extraArgs;
        STARTUPINFOW si{sizeof si};
        if (quiet) si.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              dir_.c_str(), &si, &pi))
            return false;
        process_.reset(pi.hProcess);
        platform::UniqueHandle thread(pi.hThread);
        for (int i = 0; i < 400; ++i) {
            if (::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) {
                DWORD code = 0;
                ::GetExitCodeProcess(process_.get(), &code);
                std::fwprintf(stderr, L"VESKAccess.exe ended at start with exit code %lu\n", code);
                return false;
            }
            if (::WaitNamedPipeW(kVeskRequestPipeName, 50)) return true;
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
    void Kill() {
        if (!process_) return;
        ::TerminateProcess(process_.get(), 9);
        ::WaitForSingleObject(process_.get(), 5000);
        process_.reset();
    }

  private:
    std::wstring dir_;
    platform::UniqueHandle process_;
    platform::UniqueHandle stop_;
};

}  // namespace testutil
