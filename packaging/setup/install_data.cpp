#include "install_data.h"

#include "cli.h"
#include "platform/unique_resource.h"

#include <aclapi.h>
#include <sddl.h>

namespace setup {
namespace {

// Protected (P): nothing inherited from Program Files loosens them.
// FA full access; 0x1200a9 read and execute; 0x1301bf modify.
constexpr wchar_t kAdminsOnlyFile[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";
constexpr wchar_t kAdminsOnlyFolder[] =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
constexpr wchar_t kUsersModifyFile[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;BU)";
constexpr wchar_t kUsersModifyFolder[] =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)";

// How long removal waits, in all, for files still held open.
constexpr ULONGLONG kHeldFileWaitMs = 30000;
constexpr const wchar_t* kJournals[] = {L"Data\\VESKStore1.jnl", L"Data\\VESKStore2.jnl"};
// Where the running vault service keeps its journals (beside its executable).
constexpr const wchar_t* kServiceJournals[] = {L"VaultStore\\VESKStore1.jnl",
                                               L"VaultStore\\VESKStore2.jnl"};

DWORD RealApplyDacl(const std::wstring& path, const std::wstring& sddl) {
    platform::UniqueLocalMem sd;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw,
                                                                nullptr))
        return ::GetLastError();
    sd.reset(raw);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted)) return ::GetLastError();
    return ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, dacl, nullptr);
}

bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

DWORD EnsureFolder(const std::wstring& path) {
    if (::CreateDirectoryW(path.c_str(), nullptr)) return 0;
    const DWORD e = ::GetLastError();
    return e == ERROR_ALREADY_EXISTS ? 0 : e;
}

// Writes a new file with the given bytes; an existing file is left alone.
DWORD CreateOnce(const std::wstring& path, const std::string& bytes, bool& created) {
    created = false;
    platform::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD e = ::GetLastError();
        return e == ERROR_FILE_EXISTS ? 0 : e;
    }
    DWORD written = 0;
    if (!bytes.empty() && (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                        &written, nullptr) ||
                           written != bytes.size()))
        return ::GetLastError();
    created = true;
    return 0;
}

// Deletes `path` if it is there. A file still held open (the vault service
// lets go of its journals only as its process ends, which may come after
// msiexec's StopServices has moved on) is tried again until `deadline`
// (GetTickCount64 time).
DWORD DeleteIfThere(const std::wstring& path, Report report, ULONGLONG deadline = 0) {
    for (;;) {
        if (::DeleteFileW(path.c_str())) {
            report(L"removed " + path);
            return 0;
        }
        const DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return 0;
        if ((e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED) ||
            ::GetTickCount64() >= deadline)
            return e;
        ::Sleep(200);
    }
}

}  // namespace

zozad::Seam<ApplyDaclFn> g_applyDacl{&RealApplyDacl};

std::vector<DaclRule> DesignedDacls(const std::wstring& installDirectory) {
    std::vector<DaclRule> rules{
        // The folder itself first: whoever could change it could replace the
        // service's program or plant a library beside it, and run as SYSTEM.
        // What it holds inherits this unless set below.
        {L"", kAdminsOnlyFolder},
        {L"Data", kAdminsOnlyFolder},
        {L"Data\\Config.ini", kAdminsOnlyFile},
        {L"Data\\ConfigData.ini", kUsersModifyFile},
        // Every process writes its log; the writer never follows a link there.
        {L"logs", kUsersModifyFolder},
    };
    // Journals of an earlier installation get theirs explicitly; new ones inherit.
    for (const wchar_t* journal : kJournals)
        if (Exists(installDirectory + journal)) rules.push_back({journal, kAdminsOnlyFile});
    return rules;
}

DWORD Configure(const std::wstring& installDirectory, const std::wstring& rootKey, Report report) {
    for (const wchar_t* folder : {L"Data", L"logs"})
        if (const DWORD e = EnsureFolder(installDirectory + folder)) {
            report(L"cannot create " + installDirectory + folder + L": " + cli::SystemMessage(e));
            return e;
        }
    bool created = false;
    const std::wstring config = installDirectory + L"Data\\Config.ini";
    const std::wstring kept = config + L".upgrade";
    if (Exists(kept)) {
        // The edited file of the version this one replaces wins over a new one.
        if (!Exists(config) && ::MoveFileW(kept.c_str(), config.c_str()))
            report(L"restored " + config + L" from before the upgrade");
        else
            ::DeleteFileW(kept.c_str());
    }
    DWORD e = CreateOnce(config, "[ConfigInf]\r\nRootKey=" + cli::Utf8(rootKey) + "\r\n", created);
    if (e) {
        report(L"cannot write " + config + L": " + cli::SystemMessage(e));
        return e;
    }
    report(created ? L"wrote " + config + L" with RootKey=" + rootKey
                   : L"kept " + config + L" as it is");
    const std::wstring data = installDirectory + L"Data\\ConfigData.ini";
    if ((e = CreateOnce(data, "", created))) {
        report(L"cannot write " + data + L": " + cli::SystemMessage(e));
        return e;
    }
    for (const DaclRule& rule : DesignedDacls(installDirectory)) {
        const std::wstring path = installDirectory + rule.relativePath;
        e = g_applyDacl.Get()(path, rule.sddl);
        report(L"DACL " + rule.sddl + L" on " + path + L": " +
               (e ? cli::SystemMessage(e) : std::wstring(L"set")));
        if (e) return e;
    }
    return 0;
}

DWORD KeepConfigForUpgrade(const std::wstring& installDirectory, Report report) {
    const std::wstring config = installDirectory + L"Data\\Config.ini";
    if (!Exists(config)) return 0;
    if (!::CopyFileW(config.c_str(), (config + L".upgrade").c_str(), FALSE)) {
        const DWORD e = ::GetLastError();
        report(L"cannot copy " + config + L" aside: " + cli::SystemMessage(e));
        return e;
    }
    report(L"kept a copy of " + config + L" for the upgrade");
    return 0;
}

DWORD RemoveData(const std::wstring& installDirectory, bool removeData, Report report) {
    std::vector<std::wstring> files{installDirectory + L"Data\\Config.ini"};
    if (removeData) {
        files.push_back(installDirectory + L"Data\\ConfigData.ini");
        for (const wchar_t* journal : kJournals) files.push_back(installDirectory + journal);
        for (const wchar_t* journal : kServiceJournals) files.push_back(installDirectory + journal);
        WIN32_FIND_DATAW found{};
        platform::UniqueFind find(
            ::FindFirstFileW((installDirectory + L"logs\\*").c_str(), &found));
        if (find) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    files.push_back(installDirectory + L"logs\\" + found.cFileName);
            } while (::FindNextFileW(find.get(), &found));
        }
    }
    // One file that cannot go does not keep the others: the first failure is
    // the answer, after everything else was tried.
    const ULONGLONG deadline = ::GetTickCount64() + kHeldFileWaitMs;
    DWORD first = 0;
    for (const std::wstring& file : files)
        if (const DWORD e = DeleteIfThere(file, report, deadline)) {
            report(L"cannot remove " + file + L": " + cli::SystemMessage(e));
            if (!first) first = e;
        }
    // Folders go only when empty; what is left there stays with them.
    for (const wchar_t* folder : {L"Data", L"logs", L"VaultStore"})
        ::RemoveDirectoryW((installDirectory + folder).c_str());
    return first;
}

}  // namespace setup
