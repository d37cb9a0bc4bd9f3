/*
 * Prepares, once per test binary, an installation that the policy tool tests run against, and
 * supplies the helpers those tests use to drive kwpolicy.exe. A global gtest environment removes
 * any earlier VESKAccess service, rebuilds the install folder from the build's bin folder,
 * registers the service and the two DLLs, and writes the log and journal files; its TearDown
 * removes the service, config root and folder again. Kwpolicy runs the tool to completion while
 * draining standard output and error at once. RunningTool keeps a long-running tool together with
 * a reader thread that appends its output into a Pump guarded by a mutex, which Lines and
 * WaitForLines copy from.
 */
#include "installation.h"

#include "common/log_test_support.h"
#include "common/lookout_substitute_fixture.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <thread>

namespace reporttest {

namespace {

using platform::UniqueHandle;
using platform::UniqueServiceHandle;

// Used as both the name and the display name when the service is created, and as the name when it
// is removed.
constexpr wchar_t kService[] = L"VESKAccess";

// CREATE_ALWAYS truncates an existing file and share mode 0 holds it exclusively; the assertion
// fails on a file that did not open or a failed write, and names the path.
void WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    platform::UniqueFile f(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD n = 0;
    ASSERT_TRUE(f &&
                ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr))
        << Utf8(path);
}

// Only exit code 0 counts as success. A process still running after the 60 s wait reports
// STILL_ACTIVE, which is not 0, and code starts at 1 so that a failed GetExitCodeProcess also
// counts as failure.
bool Regsvr32(const std::wstring& dll) {
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"regsvr32.exe /s \"" + dll + L"\"";
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &si, &pi))
        return false;
    // Both handles from CreateProcessW are owned here, so they close on every return.
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    DWORD code = 1;
    ::WaitForSingleObject(process.get(), 60000);
    ::GetExitCodeProcess(process.get(), &code);
    return code == 0;
}

// Stops and deletes the vault service's registration; true once it is gone.
bool RemoveService() {
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return false;
    {
        // The handle lives in its own block because DeleteService only marks the service, which
        // goes away once every handle to it is closed; the probe loop below waits for that.
        UniqueServiceHandle service(
            ::OpenServiceW(manager.get(), kService, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
        // A service that does not exist counts as already removed; any other failure to open it
        // returns false.
        if (!service) return ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
        SERVICE_STATUS status{};
        // The stop is polled up to 100 times at 50 ms, about 5 s. When ControlService fails, as it
        // does for a service already stopped, deletion follows at once.
        if (::ControlService(service.get(), SERVICE_CONTROL_STOP, &status))
            for (int i = 0; i < 100 && status.dwCurrentState != SERVICE_STOPPED; ++i) {
                ::Sleep(50);
                if (!::QueryServiceStatus(service.get(), &status)) break;
            }
        ::DeleteService(service.get());
    }
    // Probes for up to about 5 s. Only an open that fails with ERROR_SERVICE_DOES_NOT_EXIST means
    // the service is gone; any other outcome means it is still there.
    for (int i = 0; i < 100; ++i) {
        UniqueServiceHandle probe(::OpenServiceW(manager.get(), kService, SERVICE_QUERY_STATUS));
        if (!probe && ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return true;
        ::Sleep(50);
    }
    return false;
}

// A gtest environment, set up once before the binary's first test and torn down after its last.
class PreparedInstallation : public ::testing::Environment {
  public:
    void SetUp() override {
        // The tool finds the install folder through the service's ImagePath, so an old
        // registration left in place would point elsewhere; setup stops when one stays.
        ASSERT_TRUE(RemoveService()) << "a VESKAccess service stays registered";
        testutil::RemoveFolderTree(kInstall);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kConfigRoot.c_str());
        // The empty name creates the install folder itself first, because CreateDirectoryW makes
        // one level only; folders that already exist just fail quietly.
        for (const wchar_t* dir : {L"", L"Data", L"logs", L"VaultStore", L"Lookout"})
            ::CreateDirectoryW((kInstall + dir).c_str(), nullptr);
        // FALSE lets the copies overwrite files left by an earlier run.
        for (const wchar_t* file : {L"ZOZAD.dll", L"VESKAccess.exe", L"kwpolicy.exe",
                                    L"logreader.exe", L"vaultctl.exe", L"kwsetup.exe"})
            ASSERT_TRUE(
                ::CopyFileW((BinDirectory() + file).c_str(), (kInstall + file).c_str(), FALSE))
                << Utf8(file);
        // Lookout.dll goes in its own subfolder, the path the report prints for it.
        ASSERT_TRUE(::CopyFileW((BinDirectory() + L"Lookout.dll").c_str(),
                                (kInstall + L"Lookout\\Lookout.dll").c_str(), FALSE));
        // RootKey names the same key as kConfigRoot under HKEY_LOCAL_MACHINE, as the report's
        // config root line expects.
        const std::string ini = "[ConfigInf]\r\nRootKey=ZozadReportTest\\Pellmark\r\n";
        WriteBytes(kInstall + L"Data\\Config.ini", std::vector<uint8_t>(ini.begin(), ini.end()));

        UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_TRUE(manager);
        // The image path is quoted because the install folder contains spaces.
        const std::wstring image = L"\"" + kInstall + L"VESKAccess.exe\"";
        // The service is created auto-start but never started, so the report finds it stopped.
        UniqueServiceHandle service(
            ::CreateServiceW(manager.get(), kService, kService, SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                             image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(service) << ::GetLastError();
        // Recovery: restart after 5 s, then after 60 s, then nothing; reset after a day.
        const DWORD failureActions[] = {86400, 0, 0, 3, 0, 1, 5000, 1, 60000, 0, 0};
        ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\VESKAccess",
                          L"FailureActions", REG_BINARY, failureActions, sizeof failureActions);

        // Both DLLs are registered from the bin folder, not from the install copies.
        ASSERT_TRUE(Regsvr32(BinDirectory() + L"ZOZAD.dll"));
        ASSERT_TRUE(Regsvr32(BinDirectory() + L"Lookout.dll"));

        // Logging off, so that the tool's own runs leave the log files alone.
        SetDword(kPolicies, L"LogSyncEnabled", 0);
        // This error sits only in a rotated file, which the report must leave out. The last
        // argument is false for the plain .log files and true for the .enl file that the report
        // calls scrambled.
        logtest::WriteLogFile(kInstall + L"logs\\Keywarden-01012024-000000000.log",
                              {L"L:1, rotated error, not in the current file"}, false);
        // Two L:1 lines and one L:3 line; the report lists only the two L:1 lines.
        logtest::WriteLogFile(kInstall + L"logs\\Keywarden.log",
                              {L"L:1, CPolicyMgrStub::Instance, first error",
                               L"L:3, CPolicyMgrStub::RetrieveBoolPolicy, a result",
                               L"L:1, LookoutWrapper::CPolicyWrapper, second error"},
                              false);
        logtest::WriteLogFile(kInstall + L"logs\\VESKAccess.enl",
                              {L"L:4, CNamedPipeBase::CreateClientPipe(), Enter",
                               L"L:1, CNamedPipeBase::CreateClientPipe(), Failed to CreateFile 2."},
                              true);
        // A 100-byte journal and a 50-byte damaged copy; the report prints both sizes.
        WriteBytes(kInstall + L"VaultStore\\VESKStore1.jnl", std::vector<uint8_t>(100, 0x5A));
        WriteBytes(kInstall + L"VaultStore\\VESKStore1.jnl.damaged-20240101T000000Z",
                   std::vector<uint8_t>(50, 0x5A));
    }
    void TearDown() override {
        // The result of RemoveService is not checked here; the config root and folder are removed
        // either way.
        RemoveService();
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kConfigRoot.c_str());
        testutil::RemoveFolderTree(kInstall);
    }
};

// Registered during static initialization so that it is in place before the tests run; gtest owns
// and deletes the environment.
const auto* const g_installation = ::testing::AddGlobalTestEnvironment(new PreparedInstallation);

}  // namespace

// Keeps the trailing backslash so file names append directly; a path with no backslash gives npos
// + 1 = 0, an empty string.
std::wstring BinDirectory() {
    wchar_t exe[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = exe;
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring OutputDirectory() {
    // Creates one level only, the sibling of bin; when the folder already exists the call fails
    // and the result is ignored.
    std::wstring dir = BinDirectory() + L"..\\policytool\\";
    ::CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

void SetDword(const std::wstring& key, const wchar_t* name, DWORD value) {
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_DWORD, &value, sizeof value);
}

// The size includes the terminator: "1" takes (1 + 1) * 2 = 4 bytes.
void SetText(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// A missing key is skipped quietly; KEY_SET_VALUE is all that deleting a value needs.
void DeleteValue(const std::wstring& key, const wchar_t* name) {
    platform::UniqueRegKey k;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, k.put()) ==
        ERROR_SUCCESS)
        ::RegDeleteValueW(k.get(), name);
}

std::string Utf8(const std::wstring& text) {
    // Empty text returns early, because WideCharToMultiByte fails for a zero length.
    if (text.empty()) return {};
    // The first call only measures, so L"é" gives n = 2; the second call fills a string of exactly
    // that size.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "a\r\nb\n" gives {"a", "b"}: a trailing newline adds no empty line, and a last line without
    // a newline is still kept.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Shared by RunningTool and its reader thread; text is touched only under lock, and read is the
// read end of the tool's output pipe.
struct RunningTool::Pump {
    UniqueHandle read;
    std::thread thread;
    std::mutex lock;
    std::string text;
};

namespace {

// Starts kwpolicy with its standard output (and error, when given) on pipes.
bool Start(const std::wstring& args, UniqueHandle& process, UniqueHandle& outRead,
           UniqueHandle* errRead) {
    // Inheritable so that the child receives the pipe write ends and NUL as its standard handles.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // The write ends are local and close when Start returns, leaving the child with the only
    // copies; the parent's reads then see end of file once the child exits.
    UniqueHandle outWrite, errWrite;
    if (!::CreatePipe(outRead.put(), outWrite.put(), &sa, 0)) return false;
    ::SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    if (errRead) {
        if (!::CreatePipe(errRead->put(), errWrite.put(), &sa, 0)) return false;
        ::SetHandleInformation(errRead->get(), HANDLE_FLAG_INHERIT, 0);
    }
    // NUL is standard input, and also standard error when no error pipe is requested.
    UniqueHandle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                                   nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul.get();
    si.hStdOutput = outWrite.get();
    si.hStdError = errRead ? errWrite.get() : nul.get();
    PROCESS_INFORMATION pi{};
    // The executable path is quoted because kInstall contains spaces.
    std::wstring cmd = L"\"" + kInstall + L"kwpolicy.exe\" " + args;
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &si, &pi))
        return false;
    process.reset(pi.hProcess);
    // The thread handle closes on return; only the process handle is kept.
    UniqueHandle thread(pi.hThread);
    return true;
}

std::string ReadAll(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    return text;
}

// Removes every CR, including any that is not followed by a newline.
std::string WithoutCr(const std::string& text) {
    std::string out;
    for (const char c : text)
        if (c != '\r') out += c;
    return out;
}

}  // namespace

ToolResult Kwpolicy(const std::wstring& args) {
    ToolResult r;
    UniqueHandle process, out, err;
    // When Start fails, the default result comes back with ToolResult's initial exit code.
    if (!Start(args, process, out, &err)) return r;
    std::string errText;
    // Standard error is drained on another thread; reading one pipe to its end first could leave
    // the child blocked writing to the other, full pipe.
    std::thread errPump([&] { errText = ReadAll(err.get()); });
    r.out = WithoutCr(ReadAll(out.get()));
    errPump.join();
    r.err = WithoutCr(errText);
    // Both pipes are at end of file by now, yet the process is still given up to 60 s; otherwise
    // it is terminated with a fixed code, which is then read as its exit code.
    if (::WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0)
        ::TerminateProcess(process.get(), 0xDEAD);
    ::GetExitCodeProcess(process.get(), &r.exitCode);
    return r;
}

// The Pump is allocated before Start, so the destructor can use pump_ even when starting fails; in
// that case no thread starts.
RunningTool::RunningTool(const std::wstring& args) : pump_(new Pump) {
    if (!Start(args, process_, pump_->read, nullptr)) return;
    // The lambda copies the raw pointer, which stays valid because the destructor joins this
    // thread before deleting the Pump.
    pump_->thread = std::thread([p = pump_] {
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(p->read.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
            std::lock_guard guard(p->lock);
            p->text.append(buffer, n);
        }
    });
}

// Terminating the child closes its write end, so the reader's ReadFile fails, the thread ends, and
// the join below can return.
RunningTool::~RunningTool() {
    if (process_) {
        ::TerminateProcess(process_.get(), 0);
        ::WaitForSingleObject(process_.get(), 10000);
    }
    if (pump_->thread.joinable()) pump_->thread.join();
    delete pump_;
}

std::vector<std::string> RunningTool::Lines() {
    std::string text;
    {
        std::lock_guard guard(pump_->lock);
        text = pump_->text;
    }
    // Only complete lines: a line being written has no newline yet.
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    return reporttest::Lines(text);
}

std::vector<std::string> RunningTool::WaitForLines(size_t n, DWORD ms) {
    // waited counts sleeps, not elapsed time; with ms = 120 the lines are checked at 0, 50, 100
    // and 150 before returning, and ms = 0 checks once.
    for (DWORD waited = 0;; waited += 50) {
        std::vector<std::string> lines = Lines();
        if (lines.size() >= n || waited >= ms) return lines;
        ::Sleep(50);
    }
}

}  // namespace reporttest
