// kwsetup.exe: the installer's custom action for the data of an installation.
//   kwsetup configure INSTALLDIR ROOTKEY   (after the files are installed)
//   kwsetup recover INSTALLDIR SERVICE       (after the services are installed)
//   kwsetup keep INSTALLDIR -                (before an upgrade removes the old version)
//   kwsetup remove INSTALLDIR REMOVEDATA    (at the final uninstall; 1 removes user data)
// Every step goes to INSTALLDIR\logs\Setup.log, as the installer shows no
// output of an executable custom action. Exit code 0 done, 2 failed.
#include "cli.h"
#include "install_data.h"
#include "platform/unique_resource.h"
#include "service_recovery.h"

#include <string>

namespace {

std::wstring g_logPath;

void AppendToLog(const std::wstring& line) {
    if (g_logPath.empty()) return;
    platform::UniqueFile file(::CreateFileW(g_logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) cli::WriteTo(file.get(), line + L"\r\n");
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
    constexpr int kFailed = cli::kExitFailed;
    if (argc != 4) {
        cli::Write(STD_ERROR_HANDLE,
                   L"usage: kwsetup configure INSTALLDIR ROOTKEY | keep INSTALLDIR - | recover "
                   L"INSTALLDIR SERVICE | remove INSTALLDIR REMOVEDATA\n");
        return kFailed;
    }
    const std::wstring verb = argv[1];
    const std::wstring dir = Directory(argv[2]);
    auto done = [](DWORD error) { return error == 0 ? cli::kExitDone : kFailed; };
    if (verb == L"configure") {
        ::CreateDirectoryW((dir + L"logs").c_str(), nullptr);
        g_logPath = dir + L"logs\\Setup.log";
        const std::wstring root = argv[3][0] ? argv[3] : L"Halvern\\Pellmark";
        return done(setup::Configure(dir, root, AppendToLog));
    }
    if (verb == L"keep") {
        g_logPath = dir + L"logs\\Setup.log";
        return done(setup::KeepConfigForUpgrade(dir, AppendToLog));
    }
    if (verb == L"recover") {
        g_logPath = dir + L"logs\\Setup.log";
        return done(setup::SetServiceRecovery(argv[3], AppendToLog));
    }
    if (verb == L"remove") {
        const bool removeData = std::wstring(argv[3]) == L"1";
        g_logPath = removeData ? std::wstring() : dir + L"logs\\Setup.log";
        return done(setup::RemoveData(dir, removeData, AppendToLog));
    }
    return cli::BadUsage(L"kwsetup",
                         L"unknown command '" + verb + L"' (configure, keep, recover or remove)");
}
