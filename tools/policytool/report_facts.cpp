/*
 * Collects the facts a policy report shows about this machine, reading and never changing them.
 * GatherReport fills one Report step by step: the installation folder and binaries, then the
 * service's state, start type and recovery actions, then the journals in that folder, then each
 * setting, then the two store switches, the store descriptions and the logs. Problems are found
 * last, from everything already gathered. Paths are built by plain concatenation, so the
 * installation folder is taken to end with a separator. Each setting is read either through a
 * machine policy query or straight from the registry under the configuration root.
 */
#include "report_facts.h"

#include "cli.h"
#include "config/config_store_table.h"
#include "core/config_catalogue.h"
#include "core/log_file_parser.h"
#include "core/names.h"
#include "core/service_contract.h"
#include "location/config_root.h"
#include "location/registry_primitives.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/policy_mgr_stub.h"
#include "policy_query.h"
#include "service_recovery.h"
#include "vault_service/journal_access.h"

#include <algorithm>
#include <cwchar>
#include <deque>

namespace kwpolicy {

namespace {

using namespace Device::Config;

// The journals the vault service keeps in VaultStore\ below its executable.
constexpr const wchar_t* kJournalNames[] = {L"VESKStore1.jnl", L"VESKStore2.jnl"};
// What it renames a journal to when it keeps a damaged one aside.
constexpr const wchar_t* kSidePatterns[] = {L"*.jnl.damaged-*", L"*.jnl.corrupt"};
// The most error lines kept per log component. ReadLastErrors drops older ones from the front of
// its deque.
constexpr size_t kLastErrorLines = 5;
// Log files stay far below this unless LogFileSize is set absurdly; the
// report reads no more of one.
constexpr uint64_t kLogReadLimit = 16u << 20;

// Used only to build the text shown in the report; keys are opened through HKEY_LOCAL_MACHINE and
// the bare path.
std::wstring Hklm(const std::wstring& path) {
    return L"HKEY_LOCAL_MACHINE\\" + path;
}

// With root R, key DeploymentOptions and value LogLevel this gives
// "HKEY_LOCAL_MACHINE\R\DeploymentOptions [LogLevel]"; an empty value name is shown as
// "(default)".
std::wstring LocationOf(const SettingDescription& s) {
    return Hklm(GetConfigRoot() + L"\\" + s.key) + L" [" +
           (s.valueName.empty() ? L"(default)" : s.valueName) + L"]";
}

// Joins the two 32-bit halves of the size: high 1 and low 0 give 4294967296.
uint64_t FileSize(const WIN32_FIND_DATAW& d) {
    return (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

// --- installation -------------------------------------------------------------

std::wstring FileVersion(const std::wstring& path) {
    // The version resource is read in two calls, its size first and then the block. A size of zero
    // (no resource, or an unreadable file) yields an empty version, and the binary is still listed
    // as present.
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<BYTE> block(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    // The length check refuses a root block shorter than the fixed structure before any field is
    // read from it.
    if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) || !fixed ||
        len < sizeof *fixed)
        return {};
    return std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
           std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
           std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
           std::to_wstring(LOWORD(fixed->dwFileVersionLS));
}

// The folder always comes from GetInstallDirectory. ImagePath is read only to word folderSource,
// so the text says where the folder was taken from.
InstallationFacts Installation() {
    InstallationFacts in;
    in.folder = GetInstallDirectory();
    std::wstring imagePath;
    const std::wstring serviceKey = Hklm(vesk::contract::kServiceKeyPath);
    if (ReadRegistryString(HKEY_LOCAL_MACHINE, vesk::contract::kServiceKeyPath,
                           vesk::contract::kImagePathValue, imagePath) &&
        !imagePath.empty())
        in.folderSource = L"from the vault service's ImagePath " + imagePath;
    else
        in.folderSource = L"the default: no ImagePath in " + serviceKey;
    // A missing binary stays in the list with present false and no version, so every entry appears
    // in the report. One entry sits in a subfolder of the installation folder.
    for (const wchar_t* file : {L"ZOZAD.dll", L"VESKAccess.exe", L"kwpolicy.exe", L"logreader.exe",
                                L"vaultctl.exe", L"kwsetup.exe", L"Lookout\\Lookout.dll"}) {
        BinaryFacts b;
        b.file = file;
        const std::wstring path = in.folder + file;
        b.present = ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (b.present) b.version = FileVersion(path);
        in.binaries.push_back(b);
    }
    in.configRoot = GetConfigRoot();
    // The INI sits at a fixed path relative to the installation folder, so a wrong folder also
    // makes the RootKey source look like the default.
    const std::wstring ini = in.folder + kConfigIniRelativePath;
    // A value no product key can be tells a missing RootKey from a present one.
    wchar_t probe[kProductKeyBuffer] = {};
    ::GetPrivateProfileStringW(kConfigIniSection, kConfigIniRootKey, L"\x01", probe,
                               static_cast<DWORD>(std::size(probe)), ini.c_str());
    // The missing file is tested first because GetPrivateProfileStringW also copies the default
    // when the file itself is absent. The sentinel alone cannot tell a missing file from a missing
    // key.
    if (::GetFileAttributesW(ini.c_str()) == INVALID_FILE_ATTRIBUTES)
        in.configRootSource = L"the default: there is no " + ini;
    else if (std::wstring(probe) == L"\x01")
        in.configRootSource = std::wstring(L"the default: ") + ini + L" has no [" +
                              kConfigIniSection + L"] " + kConfigIniRootKey;
    else
        in.configRootSource =
            L"from " + ini + L" [" + kConfigIniSection + L"] " + kConfigIniRootKey;
    return in;
}

// --- the vault service ----------------------------------------------------------

const wchar_t* StateName(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED:
            return L"stopped";
        case SERVICE_START_PENDING:
            return L"starting";
        case SERVICE_STOP_PENDING:
            return L"stopping";
        case SERVICE_RUNNING:
            return L"running";
        case SERVICE_CONTINUE_PENDING:
            return L"continuing";
        case SERVICE_PAUSE_PENDING:
            return L"pausing";
        case SERVICE_PAUSED:
            return L"paused";
        default:
            return L"unknown";
    }
}

const wchar_t* StartTypeName(DWORD type) {
    switch (type) {
        case SERVICE_BOOT_START:
            return L"boot";
        case SERVICE_SYSTEM_START:
            return L"system";
        case SERVICE_AUTO_START:
            return L"automatic";
        case SERVICE_DEMAND_START:
            return L"manual";
        case SERVICE_DISABLED:
            return L"disabled";
        default:
            return L"unknown";
    }
}

// The first query passes no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER and the
// needed size. Its error is kept at once, before later calls overwrite the last error, so the
// registry fallback can quote it.
void ReadRecovery(SC_HANDLE service, ServiceFacts& s) {
    DWORD needed = 0;
    ::QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed);
    const DWORD error = ::GetLastError();
    if (error == ERROR_INSUFFICIENT_BUFFER && needed > 0) {
        std::vector<BYTE> buffer(needed);
        if (::QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(), needed,
                                   &needed)) {
            const auto* fa = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
            std::vector<RecoveryAction> actions;
            // Both the count and the array pointer are checked, so a null array with a nonzero
            // count gives no actions.
            for (DWORD i = 0; i < fa->cActions && fa->lpsaActions; ++i)
                actions.push_back(
                    {static_cast<uint32_t>(fa->lpsaActions[i].Type), fa->lpsaActions[i].Delay});
            // When every action is "none", DescribeRecovery returns no lines, yet the source still
            // reads as the service manager.
            s.recoveryActions = DescribeRecovery(fa->dwResetPeriod, actions);
            s.recoverySource = L"from the service manager";
            return;
        }
    }
    // Wine's service manager does not answer this query (ERROR_INVALID_LEVEL);
    // the actions are then read where Windows keeps them.
    ByteList value;
    const std::wstring key = vesk::contract::kServiceKeyPath;
    // Any failure of the service manager query ends up here, whether the buffer query failed or
    // the second call did.
    if (!ReadRegistryBinary(HKEY_LOCAL_MACHINE, key, L"FailureActions", value)) {
        s.recoverySource = L"the service manager did not say (" + cli::SystemMessage(error) +
                           L"), and " + Hklm(key) + L" has no FailureActions";
        return;
    }
    // nullopt here means the bytes are shorter than the action count they announce.
    const auto described = DescribeFailureActionsValue(value);
    if (!described) {
        s.recoverySource = L"the FailureActions value in " + Hklm(key) + L" is damaged";
        return;
    }
    s.recoveryActions = *described;
    s.recoverySource = L"from " + Hklm(key) + L" [FailureActions]";
}

// The handles are closed by UniqueServiceHandle on every return. A service that does not exist
// leaves registered false and error empty, which tells "not installed" apart from a failure to
// look.
ServiceFacts Service() {
    ServiceFacts s;
    s.name = vesk::contract::kServiceName;
    platform::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        s.error = L"the service manager cannot be opened: " + cli::SystemMessage(::GetLastError());
        return s;
    }
    platform::UniqueServiceHandle service(::OpenServiceW(
        manager.get(), vesk::contract::kServiceName, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
    if (!service) {
        const DWORD error = ::GetLastError();
        // Only an error other than "does not exist" is recorded; access denied, for example, lands
        // in s.error.
        if (error != ERROR_SERVICE_DOES_NOT_EXIST) s.error = cli::SystemMessage(error);
        return s;
    }
    s.registered = true;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // stateCode is set only when the status query succeeds. GatherReport compares it with
    // SERVICE_RUNNING to describe the stores.
    if (::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                               reinterpret_cast<BYTE*>(&status), sizeof status, &needed)) {
        s.stateCode = status.dwCurrentState;
        s.state = StateName(status.dwCurrentState);
        s.processId = status.dwProcessId;
    } else {
        s.state = L"unknown (" + cli::SystemMessage(::GetLastError()) + L")";
    }
    ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    if (needed > 0) {
        std::vector<BYTE> buffer(needed);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (::QueryServiceConfigW(service.get(), config, needed, &needed)) {
            s.startType = StartTypeName(config->dwStartType);
            if (config->lpBinaryPathName) s.binaryPath = config->lpBinaryPathName;
        }
    }
    if (s.startType.empty()) s.startType = L"unknown";
    ReadRecovery(service.get(), s);
    return s;
}

// The folder's trust is checked once. If others may write the folder, every journal is marked
// untrusted with the folder's reason, and the files are not checked. A missing folder skips the
// folder check; its journals then do not exist and get no file check either.
void Journals(const std::wstring& installFolder, Report& r) {
    r.journalFolder = installFolder + L"VaultStore\\";
    std::wstring why;
    const bool folderExists =
        ::GetFileAttributesW(r.journalFolder.c_str()) != INVALID_FILE_ATTRIBUTES;
    // The service refuses a store whose folder or file others may write.
    const bool folderTrusted =
        !folderExists || veskaccess::OnlyTrustedCanWrite(r.journalFolder, why);
    for (const wchar_t* name : kJournalNames) {
        JournalFacts j;
        j.path = r.journalFolder + name;
        WIN32_FILE_ATTRIBUTE_DATA data{};
        j.exists = ::GetFileAttributesExW(j.path.c_str(), GetFileExInfoStandard, &data) != 0;
        // Same high/low join as FileSize, taken from the attribute data instead of find data.
        if (j.exists)
            j.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        if (!folderTrusted) {
            j.trusted = false;
            j.whyNot = L"its folder: " + why;
        } else if (j.exists) {
            std::wstring fileWhy;
            j.trusted = veskaccess::OnlyTrustedCanWrite(j.path, fileWhy);
            j.whyNot = fileWhy;
        }
        r.journals.push_back(j);
    }
    // Journals put aside under either naming pattern are listed with their sizes; directories
    // matching a pattern are skipped. A pattern with no matches is skipped without error.
    for (const wchar_t* pattern : kSidePatterns) {
        WIN32_FIND_DATAW d;
        platform::UniqueFind find(::FindFirstFileW((r.journalFolder + pattern).c_str(), &d));
        if (!find) continue;
        do {
            if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                r.sideFiles.push_back({r.journalFolder + d.cFileName, FileSize(d)});
        } while (::FindNextFileW(find.get(), &d));
    }
    // Sorting by path makes the report's order independent of the order the file system returns.
    std::sort(r.sideFiles.begin(), r.sideFiles.end(),
              [](const SideFile& a, const SideFile& b) { return a.path < b.path; });
}

// --- settings -----------------------------------------------------------------

const wchar_t* RegistryTypeName(DWORD type) {
    // Used only in the message explaining why a registry value was ignored.
    switch (type) {
        case REG_SZ:
            return L"REG_SZ";
        case REG_EXPAND_SZ:
            return L"REG_EXPAND_SZ";
        case REG_BINARY:
            return L"REG_BINARY";
        case REG_DWORD:
            return L"REG_DWORD";
        case REG_MULTI_SZ:
            return L"REG_MULTI_SZ";
        case REG_QWORD:
            return L"REG_QWORD";
        default:
            return L"of another type";
    }
}

// The whole text must be a decimal number. "12" gives 12, while "12x" and an empty text give
// nullopt. Callers compare the result with a number, and nullopt never compares equal, so a
// non-numeric default always counts as different.
std::optional<int64_t> NumberOf(const std::wstring& text) {
    if (text.empty()) return std::nullopt;
    wchar_t* end = nullptr;
    const long long v = std::wcstoll(text.c_str(), &end, 10);
    if (*end != L'\0') return std::nullopt;
    return v;
}

// A library setting as its reader in the library takes it: a REG_DWORD (or
// a string for a text setting) in the key; anything else leaves the default.
void ReadLibrarySetting(const SettingDescription& s, SettingRow& row) {
    // The value's type is queried first, without data, so a value of the wrong type can be
    // reported as ignored rather than read. If the key cannot be opened, status is not
    // ERROR_SUCCESS and the row falls to "no value set".
    const bool text = s.type == SettingType::kText;
    platform::UniqueRegKey key;
    DWORD type = 0, size = 0;
    LSTATUS status = OpenRegistryKey(HKEY_LOCAL_MACHINE, GetConfigRoot() + L"\\" + s.key,
                                     KEY_QUERY_VALUE, key.put());
    if (status == ERROR_SUCCESS)
        status = ::RegQueryValueExW(key.get(), s.valueName.c_str(), nullptr, &type, nullptr, &size);
    // A REG_SZ "3" under LogLevel does not fit, for example, so the row shows the default 1 with
    // the type explained.
    const bool fits = text ? (type == REG_SZ || type == REG_EXPAND_SZ) : type == REG_DWORD;
    if (status == ERROR_SUCCESS && fits) {
        if (text) {
            std::wstring value;
            ReadRegistryString(HKEY_LOCAL_MACHINE, GetConfigRoot() + L"\\" + s.key, s.valueName,
                               value);
            row.value = L"\"" + value + L"\"";
            row.differsFromDefault = value != s.defaultValue;
        } else {
            uint32_t v = 0;
            ReadRegistryDword(HKEY_LOCAL_MACHINE, GetConfigRoot() + L"\\" + s.key, s.valueName, v);
            row.hasNumber = true;
            // The library reads the DWORD as a signed 32-bit number.
            row.number = static_cast<int32_t>(v);
            row.value = std::to_wstring(row.number);
            row.inRange = NumberInRange(s, row.number);
            row.differsFromDefault = NumberOf(s.defaultValue) != row.number;
        }
        row.source = SourceKind::kMachine;
        row.why = L"set on this machine";
        return;
    }
    row.source = SourceKind::kDefault;
    if (status == ERROR_SUCCESS)
        row.why = std::wstring(L"the default: the value is ") + RegistryTypeName(type) +
                  L", which the library does not read";
    else
        row.why = L"the default: no value set";
    if (text) {
        row.value = L"\"" + s.defaultValue + L"\"";
    } else {
        // A default that is not a number leaves hasNumber false and number 0, while the text
        // default is shown as it stands.
        row.hasNumber = NumberOf(s.defaultValue).has_value();
        row.number = NumberOf(s.defaultValue).value_or(0);
        row.value = s.defaultValue;
    }
}

// Boolean defaults are stored as "1"/"0" in the description and are turned into "true"/"false"
// here, because the query takes the policy's own text form.
void ReadPolicySetting(const SettingDescription& s, SettingRow& row) {
    const std::wstring type = PolicyTypeOf(s);
    std::wstring defaultText = s.defaultValue;
    if (type == L"bool") defaultText = s.defaultValue == L"1" ? L"true" : L"false";
    const PolicyAnswer a = QueryPolicy(type, s.id, defaultText);
    if (!a.answered) {
        row.error = a.failedStep + L" failed: " + cli::SystemMessage(static_cast<DWORD>(a.hr)) +
                    L" (" + ExplainHresult(a.hr) + L")";
        row.why = L"unknown";
        return;
    }
    row.value = a.valueText;
    row.why = a.source;
    // The returned code picks the source only when the answer is consistent; otherwise -1 falls to
    // the unknown source. Codes 0 and 2 share one source kind, 1 and 3 mean the machine, 4 the
    // default, and any other code is unknown.
    switch (a.consistent ? a.pmsRet : -1) {
        case 0:
        case 2:
            row.source = SourceKind::kLookout;
            break;
        case 1:
        case 3:
            row.source = SourceKind::kMachine;
            break;
        case 4:
            row.source = SourceKind::kDefault;
            break;
        default:
            row.source = SourceKind::kUnknown;
            break;
    }
    if (type == L"string") {
        // String answers come back quoted, so the default is quoted before comparing.
        row.differsFromDefault = a.valueText != L"\"" + s.defaultValue + L"\"";
        return;
    }
    row.hasNumber = true;
    // "true" gives 1 and any other bool text gives 0. A ulong answer is parsed with wcstoull, so
    // text without leading digits becomes 0.
    row.number = type == L"bool"
                     ? (a.valueText == L"true" ? 1 : 0)
                     : static_cast<int64_t>(std::wcstoull(a.valueText.c_str(), nullptr, 10));
    row.differsFromDefault = NumberOf(s.defaultValue) != row.number;
    row.inRange = NumberInRange(s, row.number);
}

// --- logs ---------------------------------------------------------------------

void ReadLastErrors(const std::wstring& path, LogComponentFacts& c) {
    // The extension alone selects the parser: ".enl" means scrambled, anything else plain.
    const bool scrambled = zozad::EndsWithIgnoreCase(path, L".enl");
    c.format = scrambled ? L"scrambled" : L"plain";
    // Shared every way, so that writers keep appending and rotating meanwhile.
    platform::UniqueFile file(::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        c.readError = cli::SystemMessage(::GetLastError());
        return;
    }
    logging::LogFileParser parser(scrambled ? logging::LogFileFormat::kScrambled
                                            : logging::LogFileFormat::kPlain);
    // The file is read in 64 KiB pieces, and each piece goes to the parser as soon as it arrives.
    std::vector<uint8_t> chunk(1 << 16);
    uint64_t total = 0;
    std::deque<std::wstring> errors;
    // Drains the parser after each feed. Damaged stretches are only counted, and only lines whose
    // level is 1 are kept, the newest kLastErrorLines of them.
    auto take = [&] {
        for (logging::LogReadItem& item : parser.TakeItems()) {
            if (item.kind == logging::LogReadItem::Kind::kDamage) {
                ++c.damagedStretches;
            } else if (logging::LevelOfLine(item.text) == 1) {
                errors.push_back(std::move(item.text));
                if (errors.size() > kLastErrorLines) errors.pop_front();
            }
        }
    };
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got,
                        nullptr)) {
            c.readError = cli::SystemMessage(::GetLastError());
            break;
        }
        // The limit is checked after a read and before feeding. With full chunks, 256 of them (16
        // MiB) are fed and the 257th is dropped. With short reads, the total can pass the limit by
        // less than one chunk.
        if (got == 0 || total >= kLogReadLimit) break;
        total += got;
        parser.Feed(std::span<const uint8_t>(chunk.data(), got));
        take();
    }
    // A line being appended right now is not damage; only what is complete counts.
    parser.Flush();
    take();
    c.lastErrors.assign(errors.begin(), errors.end());
}

// The write check creates a uniquely named file (it includes the process id) with CREATE_NEW and
// delete-on-close. The file vanishes when f goes out of scope, and a failure keeps the system's
// reason.
LogFacts Logs(const std::wstring& installFolder) {
    LogFacts logs;
    logs.folder = installFolder + L"logs\\";
    if (::GetFileAttributesW(logs.folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
        logs.folderProblem = L"it does not exist";
    } else {
        const std::wstring probe =
            logs.folder + L"kwpolicy-write-check-" + std::to_wstring(::GetCurrentProcessId());
        platform::UniqueFile f(::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                             nullptr));
        logs.folderWritable = f.valid();
        if (!f) logs.folderProblem = cli::SystemMessage(::GetLastError());
    }
    // Every file starting with the component name is listed, rotated ones included, with its write
    // time for ordering and its size for the report.
    for (const DeploymentOption& option : DeploymentOptions()) {
        LogComponentFacts c;
        c.component = option.componentName;
        std::vector<logging::ListedLogFile> listed;
        std::vector<std::pair<std::wstring, uint64_t>> sizes;
        WIN32_FIND_DATAW d;
        platform::UniqueFind find(::FindFirstFileW((logs.folder + c.component + L"*").c_str(), &d));
        if (find) {
            do {
                if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                listed.push_back(
                    {d.cFileName, (static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
                                      d.ftLastWriteTime.dwLowDateTime});
                sizes.emplace_back(d.cFileName, FileSize(d));
            } while (::FindNextFileW(find.get(), &d));
        }
        // Reading order ends with the current files, the one written last at the end.
        const std::vector<std::wstring> ordered = logging::OrderComponentFiles(listed, c.component);
        // The order is walked from its end to find the newest file named exactly component.log or
        // component.enl. Rotated files are never read, and if no current file exists, currentFile
        // stays empty and nothing is read.
        for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
            if (!zozad::EqualsIgnoreCase(*it, c.component + L".log") &&
                !zozad::EqualsIgnoreCase(*it, c.component + L".enl"))
                continue;
            c.currentFile = logs.folder + *it;
            // The size is looked up by the name found, with an exact match, because
            // OrderComponentFiles returns names only.
            for (const auto& [name, size] : sizes)
                if (name == *it) c.size = size;
            ReadLastErrors(c.currentFile, c);
            break;
        }
        logs.components.push_back(std::move(c));
    }
    return logs;
}

// On success, n holds the name's length without the terminator, so the string is cut exactly. On
// failure, the report falls back to a generic phrase.
std::wstring MachineName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    return ::GetComputerNameW(name, &n) ? std::wstring(name, n) : L"this machine";
}

}  // namespace

// The buffer of 32 holds the 19 characters of the date and time, and it is reused for the
// 4-character ".mmm" suffix.
std::wstring LocalTimeText(bool milliseconds) {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    wchar_t text[32];
    std::swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
    std::wstring out = text;
    if (milliseconds) {
        std::swprintf(text, 32, L".%03u", t.wMilliseconds);
        out += text;
    }
    return out;
}

// The location is filled for both kinds of setting. Machine policies go through the policy query,
// and everything else is read straight from the registry.
SettingRow ReadSetting(const SettingDescription& setting) {
    SettingRow row;
    row.setting = setting;
    row.location = LocationOf(setting);
    if (setting.machinePolicy)
        ReadPolicySetting(setting, row);
    else
        ReadLibrarySetting(setting, row);
    return row;
}

// The order is needed. Journals and Logs use the installation folder, DescribeStores needs both
// the service's state code and the full-registry switch, and FindProblems reads the whole finished
// report, so it comes last.
Report GatherReport(const std::vector<SettingDescription>& settings) {
    Report r;
    r.machine = MachineName();
    r.generated = LocalTimeText(false);
    r.installation = Installation();
    r.service = Service();
    Journals(r.installation.folder, r);
    for (const SettingDescription& s : settings) r.settings.push_back(ReadSetting(s));
    // The switch as every query reads it; FullRegistryEnabled as the store
    // table of a process starting now reads it (missing or unreadable: on).
    r.overrideOn = CPolicyMgrStub::IsMachinePolicyOverrideEnabled();
    int32_t full = 1;
    GetConfigStore(kStoreRegistry)
        .GetIntValue(HKEY_LOCAL_MACHINE_ROOT, GetCatalogueKeyPath(kCatTemp),
                     kFullRegistryEnabledValue, full);
    r.fullRegistryOn = full != 0;
    r.stores = DescribeStores(r.fullRegistryOn, r.service.stateCode == SERVICE_RUNNING);
    r.logs = Logs(r.installation.folder);
    r.problems = FindProblems(r);
    return r;
}

}  // namespace kwpolicy
