#pragma once
// Test helper: runs a program (by default this test executable again, for
// cases that need a second process) and waits for its exit code. A child
// test run also proves that it ran exactly the one test it was asked for:
// a misspelt or skipped test passes nothing, so it must not pass the parent.
#include "platform/unique_resource.h"

#include <cstdio>
#include <string>

namespace testutil {

inline std::wstring SelfPath() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// gtest's JSON report of one child run, in a temporary file of its own.
class ChildTestReport {
  public:
    ChildTestReport() {
        wchar_t dir[MAX_PATH] = {};
        wchar_t file[MAX_PATH] = {};
        if (::GetTempPathW(MAX_PATH, dir) && ::GetTempFileNameW(dir, L"gtr", 0, file)) path_ = file;
    }
    ~ChildTestReport() {
        if (!path_.empty()) ::DeleteFileW(path_.c_str());
    }
    ChildTestReport(const ChildTestReport&) = delete;
    ChildTestReport& operator=(const ChildTestReport&) = delete;

    // Arguments that run the case `filter` (DISABLED_ ones too) and write the report.
    std::wstring Args(const std::wstring& filter) const {
        return L"--gtest_also_run_disabled_tests --gtest_filter=" + filter +
               L" \"--gtest_output=json:" + path_ + L"\"";
    }

    // Empty when the report shows exactly one test that ran to its end
    // without a failure; otherwise what it shows instead.
    std::string Problem() const {
        const std::string json = Read();
        if (json.empty()) return "the child wrote no test report";
        // The first counts in the report are those of the whole run.
        if (First(json, "\"tests\": ") != "1")
            return "the child ran " + First(json, "\"tests\": ") + " tests, not 1";
        if (First(json, "\"failures\": ") != "0") return "the child's test failed";
        if (Count(json, "\"result\": \"COMPLETED\"") != 1)
            return "the child's test did not run to its end (skipped?)";
        return {};
    }

  private:
    std::string Read() const {
        const platform::UniqueFile f(::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                   nullptr, OPEN_EXISTING, 0, nullptr));
        std::string data;
        char buffer[4096];
        DWORD n = 0;
        while (f && ::ReadFile(f.get(), buffer, sizeof buffer, &n, nullptr) && n > 0)
            data.append(buffer, n);
        return data;
    }
    static std::string First(const std::string& json, const std::string& key) {
        const size_t at = json.find(key);
        if (at == std::string::npos) return "?";
        const size_t from = at + key.size();
        return json.substr(from, json.find_first_of(",\n}", from) - from);
    }
    static int Count(const std::string& json, const std::string& text) {
        int n = 0;
        for (size_t at = json.find(text); at != std::string::npos; at = json.find(text, at + 1))
            ++n;
        return n;
    }

    std::wstring path_;
};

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

// What RunChildTest answers when the child exited with 0 but did not run
// exactly its one test to the end.
inline constexpr int kChildRanNoSingleTest = -2;

// Runs the DISABLED_ case `filter` of `exe` (a copy of this executable) in a
// child process: its exit code, or kChildRanNoSingleTest (and the reason on
// stderr) when it passed without running exactly that one test.
inline int RunChildTest(const std::wstring& exe, const std::wstring& filter,
                        DWORD timeoutMs = 120000) {
    const ChildTestReport report;
    const int code = RunProgram(exe, report.Args(filter), timeoutMs);
    if (code != 0) return code;
    const std::string problem = report.Problem();
    if (problem.empty()) return 0;
    std::fprintf(stderr, "child test %ls: %s\n", filter.c_str(), problem.c_str());
    return kChildRanNoSingleTest;
}

}  // namespace testutil
