/*
 * Builds and tears down the running vault service: two journal-backed stores, a request handler
 * over them, and a pipe server that feeds the handler each message. Start first refuses to run
 * when the executable or its folder fails OnlyTrustedCanWrite. It then calls TryStart repeatedly,
 * and Stop clears any partly built state between attempts. TryStart must go in this order: folder,
 * legacy move, both stores opened, handler, then server, because each later part holds pointers or
 * references into the earlier ones.
 */
#include "vault_service/vault_service.h"

#include "core/vault_results.h"
#include "core/vesk_message.h"
#include "core/write_log.h"
#include "platform/shell_process.h"
#include "vault_service/journal_access.h"

namespace veskaccess {

CVaultService::CVaultService(VaultServiceOptions options, Device::Config::CConfigInf& machine)
    : options_(std::move(options)), machine_(machine) {}

namespace {
// GetModuleFileNameW returns the buffer size when the path is truncated, so the buffer doubles
// (260, 520, …) until the returned length fits. The result keeps its trailing backslash; a failed
// call yields ".\\".
std::wstring ExecutableDirectory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L".\\";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    path.resize(path.find_last_of(L'\\') + 1);
    return path;
}
}  // namespace

std::wstring CVaultService::DefaultDataDirectory() {
    return ExecutableDirectory() + L"VaultStore\\";
}

std::wstring CVaultService::DefaultLegacyDataDirectory() {
    return ExecutableDirectory() + L"Data\\";
}

// `dir` must end in a backslash, since names are appended to it directly. Each of the two journals
// is handled on its own, and one missing from the legacy folder is simply skipped.
bool CVaultService::MoveLegacyJournals(const std::wstring& dir) {
    std::wstring legacy = options_.legacyDataDirectory;
    if (legacy.empty()) return true;
    if (legacy.back() != L'\\') legacy += L'\\';
    for (const wchar_t* name : {L"VESKStore1.jnl", L"VESKStore2.jnl"}) {
        const std::wstring from = legacy + name, to = dir + name;
        if (::GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        if (::GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
            // Already moved once; a second copy is kept where it is, not merged.
            WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__,
                     L"CVaultService::MoveLegacyJournals",
                     L"Both %s and %s exist; using the latter and leaving the former as it is.",
                     from.c_str(), to.c_str());
            continue;
        }
        // A copy takes the new folder's permissions, which a move would not;
        // the old file goes only once the copy is complete.
        const std::wstring temp = to + L".moving";
        // Passing FALSE lets a ".moving" file left by an earlier failed attempt be overwritten. On
        // failure the temporary copy is deleted and the legacy file stays untouched.
        if (!::CopyFileW(from.c_str(), temp.c_str(), FALSE) ||
            !::MoveFileExW(temp.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
            WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__,
                     L"CVaultService::MoveLegacyJournals", L"Cannot move %s to %s, error %d.",
                     from.c_str(), to.c_str(), static_cast<int>(::GetLastError()));
            ::DeleteFileW(temp.c_str());
            return false;
        }
        ::DeleteFileW(from.c_str());
        WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__,
                 L"CVaultService::MoveLegacyJournals", L"Moved %s to %s.", from.c_str(),
                 to.c_str());
    }
    return true;
}

bool CVaultService::ProgramIsSafe() const {
    if (options_.programPath.empty()) return true;
    // For example, "C:\\Svc\\VESKAccess.exe" gives "C:\\Svc\\". The folder is checked before the
    // program, and only the first unsafe path is reported.
    const std::wstring folder =
        options_.programPath.substr(0, options_.programPath.find_last_of(L'\\') + 1);
    std::wstring why;
    for (const std::wstring& path : {folder, options_.programPath}) {
        if (path.empty() || OnlyTrustedCanWrite(path, why)) continue;
        const std::wstring message =
            L"The vault service does not start: " + path + L" is not safe, " + why + L".";
        WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__, L"CVaultService::Start",
                 L"%s", message.c_str());
        ReportStartFailureEvent(L"CVaultService::Start", message.c_str());
        return false;
    }
    return true;
}

bool CVaultService::Start() {
    if (!ProgramIsSafe()) return false;
    // A previous instance that is still going away (a quick restart) may hold
    // the pipe name or a store file for a moment: keep trying for a while.
    for (int attempt = 0;; ++attempt) {
        if (TryStart()) return true;
        // Read before Stop resets server_. A security failure will not clear by waiting, so
        // retrying stops at once.
        const bool lasting = server_ && server_->SecurityFailed();
        Stop();
        if (lasting || attempt == 50) return false;
        ::Sleep(100);
    }
}

bool CVaultService::TryStart() {
    std::wstring dir = options_.dataDirectory;
    // The journal and legacy names are concatenated onto dir, so it needs a trailing backslash; an
    // empty dir stays empty.
    if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
    if (!CreateJournalFolder(dir) || !MoveLegacyJournals(dir)) return false;
    store1_ =
        std::make_unique<CVaultStore>(1, dir + L"VESKStore1.jnl", vesk::kVaultStoreQuotaBytes);
    store2_ =
        std::make_unique<CVaultStore>(2, dir + L"VESKStore2.jnl", vesk::kVaultStoreQuotaBytes);
    if (!store1_->Open() || !store2_->Open()) return false;
    handler_ = std::make_unique<CRequestHandler>(
        machine_, *store1_, *store2_, options_.configRoot,
        [s1 = store1_.get(), s2 = store2_.get()](int32_t kind, const std::wstring& user) {
            (kind == 1 ? s1 : s2)
                ->CopyLegacyRoot(Device::Config::HKEY_CURRENT_USER_ROOT, kUserPartitionRoot, user);
        },
        [](const Caller& caller) { return platform::ShellUserOfSessionOf(caller.processId); });
    server_ = std::make_unique<CVaultPipeServer>(
        options_.pipe,
        [h = handler_.get()](CVESKMessage& m, CallerSource& c) { return h->Handle(m, c); });
    if (!server_->Start()) return false;
    WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__, L"CVaultService::Start",
             L"Configuration root %s, stores in %s.", options_.configRoot.c_str(), dir.c_str());
    return true;
}

// The server goes first, so no request reaches the handler or the stores it references while they
// are destroyed. Each reset is harmless when that part was never built.
void CVaultService::Stop() {
    if (server_) server_->Stop();
    server_.reset();
    handler_.reset();
    store1_.reset();
    store2_.reset();
}

}  // namespace veskaccess
