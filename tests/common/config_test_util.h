/*
 * RegistryTest derives a registry path from the running gtest case and deletes it below HKLM and
 * HKCU both before and after each test. RawSet and RawGet read and write values through the
 * registry API directly, in the 64-bit view. ScratchDir makes a directory named after the process
 * and a counter, and deletes it in its destructor. ChildProcess copies the running executable
 * under a new name and starts the copy on one selected test with temporary environment variables.
 * Its Wait combines the exit code with ChildTestReport's check that exactly one test ran.
 */
#pragma once
// Helpers for the configuration tests: scratch registry keys and directories
// that each test owns and removes, raw registry access that bypasses the
// stores, and running this test program again under another file name.
#include "common/child_process.h"
#include "common/temp_dir.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace configtest {

// Each char becomes one wchar_t as it is, which is enough for gtest's suite and test names.
inline std::wstring Widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// "Software\ZozadConfigTest\<suite>.<test>", unique per test.
inline std::wstring ScratchKeyPath() {
    // current_test_info is null when no test is running, so this is only usable inside a test, its
    // SetUp or its TearDown.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return L"Software\\ZozadConfigTest\\" + Widen(info->test_suite_name()) + L"." +
           Widen(info->name());
}

// Both results are ignored, so deleting a key that does not exist is not an error. KEY_WOW64_64KEY
// picks the same 64-bit view that KeyExists, RawSet and RawGet open.
inline void DeleteKeyTree(HKEY root, const std::wstring& path) {
    ::RegDeleteTreeW(root, path.c_str());
    ::RegDeleteKeyExW(root, path.c_str(), KEY_WOW64_64KEY, 0);
}

inline bool KeyExists(HKEY root, const std::wstring& path) {
    platform::UniqueRegKey key;
    return ::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) ==
           ERROR_SUCCESS;
}

// ASSERT_EQ only returns from this void helper. A failed create skips the set and marks the test
// failed, but the calling test keeps running.
inline void RawSet(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type,
                   const void* data, DWORD bytes) {
    platform::UniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS,
              ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                nullptr, key.put(), nullptr));
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExW(key.get(), name.c_str(), 0, type,
                                              static_cast<const BYTE*>(data), bytes));
}

struct RawValue {
    bool found = false;
    DWORD type = REG_NONE;
    std::vector<uint8_t> bytes;
};
// The value is queried twice: first with no buffer, to learn its size and type, then into a buffer
// of that size. The second call's size is applied again with resize. A REG_DWORD reads back 4
// bytes. A zero-length value still counts as found, with empty bytes. On any failure, found stays
// false.
inline RawValue RawGet(HKEY root, const std::wstring& path, const std::wstring& name) {
    RawValue v;
    platform::UniqueRegKey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) !=
        ERROR_SUCCESS)
        return v;
    DWORD size = 0;
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &v.type, nullptr, &size) !=
        ERROR_SUCCESS)
        return v;
    v.bytes.resize(size);
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &v.type,
                           size ? v.bytes.data() : nullptr, &size) != ERROR_SUCCESS)
        return v;
    v.bytes.resize(size);
    v.found = true;
    return v;
}

// The scratch key of the running test below HKLM and HKCU, removed before and after.
class RegistryTest : public ::testing::Test {
  protected:
    // A key left behind by a run that stopped before TearDown is removed before this test starts.
    void SetUp() override {
        path_ = ScratchKeyPath();
        DeleteKeyTree(HKEY_LOCAL_MACHINE, path_);
        DeleteKeyTree(HKEY_CURRENT_USER, path_);
    }
    void TearDown() override {
        DeleteKeyTree(HKEY_LOCAL_MACHINE, path_);
        DeleteKeyTree(HKEY_CURRENT_USER, path_);
    }
    const std::wstring& Path() const { return path_; }

  private:
    std::wstring path_;
};

// A fresh directory below the temporary directory, removed with its files.
class ScratchDir {
  public:
    // The process id keeps parallel test processes apart, and the static counter keeps the
    // ScratchDirs of one process apart, as in "zozad_config_1234_1\". The trailing backslash lets
    // callers append file names directly.
    ScratchDir() {
        wchar_t temp[MAX_PATH + 1] = {};
        ::GetTempPathW(MAX_PATH, temp);
        static int counter = 0;
        path_ = std::wstring(temp) + L"zozad_config_" + std::to_wstring(::GetCurrentProcessId()) +
                L"_" + std::to_wstring(++counter) + L"\\";
        ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    // Deletes the directory together with any files the test left in it.
    ~ScratchDir() { testutil::RemoveFolderTree(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::wstring& Path() const { return path_; }

  private:
    std::wstring path_;
};

// 32768 characters covers the longest extended-length path; the string is then cut to the count
// GetModuleFileNameW returns.
inline std::wstring OwnExePath() {
    std::wstring path(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

inline std::wstring OwnExeDir() {
    const std::wstring exe = OwnExePath();
    // Keeps the trailing backslash. Without any backslash, rfind gives npos, and npos + 1 wraps to
    // 0, which yields an empty string.
    return exe.substr(0, exe.rfind(L'\\') + 1);
}

using EnvList = std::vector<std::pair<std::wstring, std::wstring>>;

// A copy of this test program under `exeName` in `dir`, started with one
// disabled child test selected and `env` set. Children inherit the console,
// so their failures show in the parent's output.
class ChildProcess {
  public:
    // If the copy fails, the constructor returns before starting anything, and Started() is false.
    ChildProcess(const std::wstring& dir, const std::wstring& exeName, const std::wstring& test,
                 const EnvList& env = {}) {
        exe_ = dir + exeName;
        if (!::CopyFileW(OwnExePath().c_str(), exe_.c_str(), FALSE)) return;
        test_ = test;
        std::wstring cmd = L"\"" + exe_ + L"\" " + report_.Args(test);
        // The child is given no environment block of its own, so it inherits this process's
        // environment. The variables are set here just for the CreateProcessW call.
        for (const auto& [name, value] : env)
            ::SetEnvironmentVariableW(name.c_str(), value.c_str());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        const BOOL ok = ::CreateProcessW(exe_.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0,
                                         nullptr, dir.c_str(), &si, &pi);
        // Each listed variable is deleted afterwards, so a variable this process already had is
        // removed rather than restored.
        for (const auto& [name, value] : env) ::SetEnvironmentVariableW(name.c_str(), nullptr);
        if (!ok) return;
        process_.reset(pi.hProcess);
        // Only the process handle is kept; the thread handle closes when this local goes out of
        // scope.
        platform::UniqueHandle thread(pi.hThread);
        pid_ = pi.dwProcessId;
    }
    // A child that is still running is killed with code 99 and given up to 5 s to exit, so that
    // the copied executable is no longer in use when DeleteFileW removes it.
    ~ChildProcess() {
        if (process_) {
            ::TerminateProcess(process_.get(), 99);
            ::WaitForSingleObject(process_.get(), 5000);
        }
        process_.reset();
        ::DeleteFileW(exe_.c_str());
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return process_.valid(); }
    DWORD Pid() const { return pid_; }
    // Exit code, or 0x102 (timeout) while it still runs; kRanNoSingleTest when
    // it exited with 0 without running exactly its one test to the end.
    static constexpr DWORD kRanNoSingleTest = 0xFFFFFFFE;
    // 0xFFFFFFFF means the child never started or was already waited for, because process_ is
    // reset once it exits. On a timeout the handle is kept, so Wait can be called again.
    DWORD Wait(DWORD ms = 60000) {
        if (!process_) return 0xFFFFFFFF;
        if (::WaitForSingleObject(process_.get(), ms) != WAIT_OBJECT_0) return WAIT_TIMEOUT;
        DWORD code = 0xFFFFFFFF;
        ::GetExitCodeProcess(process_.get(), &code);
        process_.reset();
        // A zero exit counts only if the gtest report also shows exactly one completed test
        // without failures.
        if (code == 0) {
            const std::string problem = report_.Problem();
            if (!problem.empty()) {
                std::fprintf(stderr, "child test %ls: %s\n", test_.c_str(), problem.c_str());
                return kRanNoSingleTest;
            }
        }
        return code;
    }

  private:
    testutil::ChildTestReport report_;
    std::wstring test_;
    std::wstring exe_;
    platform::UniqueHandle process_;
    DWORD pid_ = 0;
};

// GetEnvironmentVariableW returns 0 for an unset variable and the needed size when the buffer is
// too small; both cases give an empty string.
inline std::wstring Env(const wchar_t* name) {
    wchar_t buffer[4096] = {};
    const DWORD n = ::GetEnvironmentVariableW(name, buffer, 4096);
    return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

}  // namespace configtest
