// The diagnostics' own problems go to the debugger output. Wine shows
// OutputDebugStringW only to a debugger, so this test is one: it runs a child
// copy of this executable under a small debug loop and collects its strings.
#include "common/child_process.h"
#include "common/log_test_support.h"
#include "log/event_report.h"
#include "log/log_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

BOOL WINAPI QueryLessOpenToken(HANDLE process, DWORD, PHANDLE token) {
    // A token handle without query access: reading its user then fails.
    return ::OpenProcessToken(process, TOKEN_DUPLICATE, token);
}
BOOL WINAPI FailingOpenToken(HANDLE, DWORD, PHANDLE) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

TEST(DISABLED_DebugOutputChild, ProducesTheTexts) {
    // A folder where the current file should be: the file cannot be opened.
    logtest::PrepareLogDir(L"Tally");
    ASSERT_TRUE(::CreateDirectoryW((logtest::LogDir() + L"Tally.log").c_str(), nullptr));
    logging::CLogWriter w(3);
    EXPECT_EQ(logtest::Log(w, 1, 0, 1, L"T", L"lost"), 1);
    ::RemoveDirectoryW((logtest::LogDir() + L"Tally.log").c_str());

    platform::HeapBlock sid;
    for (const auto openToken : {&FailingOpenToken, &QueryLessOpenToken}) {
        logging::EventLogCalls calls = logging::DefaultEventLogCalls();
        calls.openProcessToken = openToken;
        zozad::ScopedSeam<const logging::EventLogCalls*> seam(logging::EventLogCallsSeam(), &calls);
        EXPECT_FALSE(logging::GetTokenUserSid(sid));
    }
}

// Runs `args` under a debug loop; returns the debug strings and the exit code.
std::vector<std::string> DebugStrings(const std::wstring& exe, const std::wstring& args,
                                      DWORD& exitCode) {
    std::vector<std::string> strings;
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                          nullptr, nullptr, &si, &pi))
        return strings;
    platform::UniqueHandle process(pi.hProcess);
    platform::UniqueHandle thread(pi.hThread);
    for (;;) {
        DEBUG_EVENT ev{};
        if (!::WaitForDebugEvent(&ev, 60000)) {
            ::TerminateProcess(process.get(), 1);
            break;
        }
        DWORD status = DBG_CONTINUE;
        if (ev.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT) {
            const auto& info = ev.u.DebugString;
            const size_t unit = info.fUnicode ? 2 : 1;
            std::vector<char> raw(info.nDebugStringLength * unit);
            SIZE_T got = 0;
            ::ReadProcessMemory(process.get(), info.lpDebugStringData, raw.data(), raw.size(),
                                &got);
            std::string text;
            for (size_t i = 0; i + unit <= got; i += unit)
                if (raw[i]) text += raw[i];  // the texts are ASCII
            strings.push_back(text);
        } else if (ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            platform::UniqueFile(ev.u.CreateProcessInfo.hFile);
        } else if (ev.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            platform::UniqueFile(ev.u.LoadDll.hFile);
        } else if (ev.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
                   ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
            status = DBG_EXCEPTION_NOT_HANDLED;
        }
        const bool exited = ev.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
        if (exited) exitCode = ev.u.ExitProcess.dwExitCode;
        ::ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
        if (exited) break;
    }
    return strings;
}

TEST(DebugOutput, ADebuggerSeesTheDiagnosticsTexts) {
    DWORD exitCode = 99;
    const testutil::ChildTestReport report;
    const auto strings =
        DebugStrings(testutil::SelfPath(), report.Args(L"DISABLED_DebugOutputChild.*"), exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(report.Problem(), "");
    const auto seen = [&](const std::string& text) {
        return std::find(strings.begin(), strings.end(), text) != strings.end();
    };
    EXPECT_TRUE(seen("Log File Handle could not be obtained"));
    EXPECT_TRUE(seen("OpenProcessToken failed. GetLastError returned: 5"));
    EXPECT_TRUE(seen("GetTokenInformation failed. GetLastError returned: 5\n"));
    std::string all;
    for (const auto& s : strings) all += "[" + s + "]";
    EXPECT_GE(strings.size(), 3u) << all;
}

}  // namespace
