/*
 * Helpers shared by the end-to-end tests. Run starts a command line with its standard output and
 * error joined into one pipe, and collects the text until the child exits or the timeout ends it.
 * Regsvr32 builds on Run and judges success by the exit code alone. The registry helpers read,
 * write or delete a single value under a root and subkey path. The library paths come from the
 * directory of the running test executable.
 */
#include "integration_support.h"

#include <string>
#include <vector>

namespace integration {

using platform::UniqueHandle;
using platform::UniqueRegKey;

ProcessResult Run(const std::wstring& commandLine, DWORD timeoutMs) {
    ProcessResult result;
    // The handles are created inheritable so the child can receive the pipe's write end and NUL;
    // the read end is made non-inheritable next so the child holds no copy of it.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    UniqueHandle readEnd, writeEnd;
    if (!::CreatePipe(readEnd.put(), writeEnd.put(), &sa, 0)) return result;
    ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    // NUL as standard input gives the child an immediate end of input instead of leaving it
    // waiting on a console.
    UniqueHandle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                   OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul.get();
    si.hStdOutput = writeEnd.get();
    si.hStdError = writeEnd.get();
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command-line buffer, so it gets a modifiable copy rather
    // than the caller's const string.
    std::wstring cmd = commandLine;
    // Under a loaded wineserver a process start now and then fails at once
    // and works a moment later; a few tries keep that out of the results, and
    // a start that keeps failing says why.
    DWORD startError = 0;
    // Three tries, 200 ms apart. startError keeps the last error code, so a child that never
    // starts yields "CreateProcess failed (code)" with exitCode left at its 0xFFFFFFFF default.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &si, &pi)) {
            startError = 0;
            break;
        }
        startError = ::GetLastError();
        ::Sleep(200);
    }
    if (startError != 0) {
        result.output = "CreateProcess failed (" + std::to_string(startError) + ")";
        return result;
    }
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    writeEnd.reset();  // only the child writes now; the read ends when it exits
    char buffer[4096];
    DWORD n = 0;
    const DWORD start = ::GetTickCount();
    for (;;) {
        DWORD available = 0;
        // Peeking before ReadFile keeps the loop from blocking on an empty pipe, so it still
        // checks the process and the timeout every 20 ms.
        if (!::PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr))
            break;  // child gone
        if (available > 0) {
            if (!::ReadFile(readEnd.get(), buffer, sizeof buffer, &n, nullptr) || n == 0) break;
            result.output.append(buffer, n);
            continue;
        }
        // Once the child has exited, nothing more can be written, so whatever is still buffered is
        // read out before leaving.
        if (::WaitForSingleObject(process.get(), 20) == WAIT_OBJECT_0) {
            // Drain what is left.
            while (::PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr) &&
                   available > 0 && ::ReadFile(readEnd.get(), buffer, sizeof buffer, &n, nullptr) &&
                   n > 0)
                result.output.append(buffer, n);
            break;
        }
        // Unsigned subtraction keeps the elapsed time correct across a wrap of the tick counter.
        if (::GetTickCount() - start > timeoutMs) {
            ::TerminateProcess(process.get(), 0xDEAD);
            result.output += "\n[timed out]";
            break;
        }
    }
    ::WaitForSingleObject(process.get(), 5000);
    ::GetExitCodeProcess(process.get(), &result.exitCode);
    return result;
}

std::wstring BinDirectory() {
    wchar_t exe[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = exe;
    // Keeps everything up to and including the last backslash, so C:\bin\tests.exe becomes
    // C:\bin\.
    path.resize(path.find_last_of(L'\\') + 1);
    return path;
}

std::wstring ZozadDll() {
    return BinDirectory() + L"ZOZAD.dll";
}
std::wstring LookoutDll() {
    return BinDirectory() + L"Lookout.dll";
}

bool Regsvr32(const std::wstring& switches, const std::wstring& dll) {
    // The library path is quoted so spaces in it survive, and /s suppresses regsvr32's message
    // boxes.
    const ProcessResult r = Run(L"regsvr32.exe /s " + switches + L" \"" + dll + L"\"");
    return r.exitCode == 0;
}

bool KeyExists(HKEY root, const std::wstring& path) {
    UniqueRegKey key;
    return ::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

std::optional<std::wstring> StringValue(HKEY root, const std::wstring& path, const wchar_t* name) {
    DWORD cb = 0;
    // The first call passes no buffer and only learns the size in bytes, terminator included.
    if (::RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &cb) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // One extra wide character is allocated beyond the reported size; the resize below trims at
    // the first null, dropping the terminator and any spare room.
    std::wstring s(cb / sizeof(wchar_t) + 1, L'\0');
    cb = static_cast<DWORD>(s.size() * sizeof(wchar_t));
    if (::RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, s.data(), &cb) !=
        ERROR_SUCCESS)
        return std::nullopt;
    s.resize(wcsnlen(s.c_str(), s.size()));
    return s;
}

void SetDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value) {
    ::RegSetKeyValueW(root, path.c_str(), name, REG_DWORD, &value, sizeof value);
}

// The byte count includes the terminating null, as REG_SZ data expects.
void SetString(HKEY root, const std::wstring& path, const wchar_t* name,
               const std::wstring& value) {
    ::RegSetKeyValueW(root, path.c_str(), name, REG_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void DeleteValue(HKEY root, const std::wstring& path, const wchar_t* name) {
    UniqueRegKey key;
    // Nothing happens if the key cannot be opened or the value is missing, so tests may clear
    // values that were never set.
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
        ::RegDeleteValueW(key.get(), name);
}

std::string Narrow(const std::wstring& text) {
    // WideCharToMultiByte does not accept a length of zero, so empty input returns early.
    if (text.empty()) return {};
    // The first call measures and the second converts into a string of exactly that size; because
    // the length is explicit, no terminator is written or counted.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

void WriteFile(const std::wstring& path, const std::string& text) {
    // CREATE_ALWAYS truncates any existing file; if opening fails, nothing is written and nothing
    // is reported.
    platform::UniqueFile f(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD n = 0;
    if (f) ::WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

}  // namespace integration
