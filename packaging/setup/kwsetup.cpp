// kwsetup.exe: the installer's custom action for the data of an installation.
//   kwsetup configure INSTALLDIR ROOTKEY   (after the files are installed)
//   kwsetup start INSTALLDIR SERVICE         (after the services are installed)
//   kwsetup keep INSTALLDIR -                (before an upgrade removes the old version)
//   kwsetup remove INSTALLDIR REMOVEDATA    (at the final uninstall; 1 removes user data)
// Every step goes to INSTALLDIR\logs\Setup.log, as the installer shows no
// output of an executable custom action. Exit code 0 done, 2 failed.
#include "install_data.h"
#include "platform/unique_resource.h"

#include <cstdio>
#include <string>

namespace {

std::wstring g_logPath;

void AppendToLog(const std::wstring& line) {
    if (g_logPath.empty()) return;
    platform::UniqueFile file(::CreateFileW(g_logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    const std::wstring text = line + L"\r\n";
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    if (n <= 0) return;
    std::string bytes(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), n,
                          nullptr, nullptr);
    DWORD written = 0;
    ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// The installer hands "[INSTALLDIR]" quoted; a trailing backslash before the
// closing quote would escape it, so callers append a '.' that is dropped here.
std::wstring Directory(std::wstring dir) {
    if (!dir.empty() && dir.back() == L'.') dir.pop_back();
    if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
    return dir;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        ::fputws(
            L"usage: kwsetup configure INSTALLDIR ROOTKEY | keep INSTALLDIR - | start INSTALLDIR "
            L"SERVICE | remove "
            L"INSTALLDIR REMOVEDATA\n",
            stderr);
        return 2;
    }
    const std::wstring verb = argv[1];
    const std::wstring dir = Directory(argv[2]);
    if (verb == L"configure") {
        ::CreateDirectoryW((dir + L"logs").c_str(), nullptr);
        g_logPath = dir + L"logs\\Setup.log";
        const std::wstring root = argv[3][0] ? argv[3] : L"Halvern\\Pellmark";
        return setup::Configure(dir, root, AppendToLog) == 0 ? 0 : 2;
    }
    if (verb == L"keep") {
        g_logPath = dir + L"logs\\Setup.log";
        return setup::KeepConfigForUpgrade(dir, AppendToLog) == 0 ? 0 : 2;
    }
    if (verb == L"start") {
        g_logPath = dir + L"logs\\Setup.log";
        return setup::StartInstalledService(argv[3], AppendToLog) == 0 ? 0 : 2;
    }
    if (verb == L"remove") {
        const bool removeData = std::wstring(argv[3]) == L"1";
        g_logPath = removeData ? std::wstring() : dir + L"logs\\Setup.log";
        return setup::RemoveData(dir, removeData, AppendToLog) == 0 ? 0 : 2;
    }
    ::fwprintf(stderr, L"kwsetup: unknown command '%ls' (configure, keep, start or remove)\n",
               verb.c_str());
    return 2;
}
