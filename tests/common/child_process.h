#pragma once
// Test helper: runs a program (by default this test executable again, for
// cases that need a second process) and waits for its exit code.
#include "platform/unique_resource.h"

#include <string>

namespace testutil {

inline std::wstring SelfPath() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// Runs this executable's DISABLED_ case `filter` in a child process.
inline std::wstring ChildTestArgs(const std::wstring& filter) {
    return L"--gtest_also_run_disabled_tests --gtest_filter=" + filter;
}

// Exit code of the program, or -1 when it could not be started or timed out.
inline int RunProgram(const std::wstring& exe, const std::wstring& args, DWORD timeoutMs = 120000) {
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &si, &pi))
        return -1;
    platform::UniqueHandle process(pi.hProcess);
    platform::UniqueHandle thread(pi.hThread);
    if (::WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 1);
        return -1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

}  // namespace testutil
