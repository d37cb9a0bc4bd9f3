/*
 * Starts and stops the service by building its parts in a fixed order: two journal-backed stores
 * in a data directory, a request handler over them and the machine-wide store, and a pipe server
 * that passes each message to the handler. Start retries TryStart and tears everything down
 * between attempts. Stop releases the parts in reverse order, so no request can reach a handler or
 * store that is already freed.
 */
#include "vault_service.h"

#include "core/vault_results.h"
#include "core/vesk_message.h"
#include "core/write_log.h"

namespace veskaccess {

CVaultService::CVaultService(VaultServiceOptions options, Device::Config::CConfigInf& machine)
    : options_(std::move(options)), machine_(machine) {}

// Returns the executable's directory with "Data\" appended. For example, "C:\App\vesk.exe" gives
// "C:\App\Data\". A result equal to the buffer size means the path was cut short, so the buffer
// doubles from MAX_PATH until the whole path fits. If the call fails outright, a relative
// ".\Data\" is used instead.
std::wstring CVaultService::DefaultDataDirectory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L".\\Data\\";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    path.resize(path.find_last_of(L'\\') + 1);
    return path + L"Data\\";
}

bool CVaultService::Start() {
    // A previous instance that is still going away (a quick restart) may hold
    // the pipe name or a store file for a moment: keep trying for a while.
    for (int attempt = 0;; ++attempt) {
        if (TryStart()) return true;
        const bool lasting = server_ && server_->SecurityFailed();
        Stop();
        // A security failure in the pipe server would happen again on every attempt, so it ends
        // the loop at once. Otherwise up to 51 attempts, 100 ms apart, give a departing instance
        // about five seconds to let go of the pipe or files.
        if (lasting || attempt == 50) return false;
        ::Sleep(100);
    }
}

bool CVaultService::TryStart() {
    std::wstring dir = options_.dataDirectory;
    // A trailing backslash is added so the file names below join correctly. An empty directory
    // stays empty, so the store files are then opened relative to the current directory.
    if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
    ::CreateDirectoryW(dir.c_str(), nullptr);
    store1_ =
        std::make_unique<CVaultStore>(1, dir + L"VESKStore1.jnl", vesk::kVaultStoreQuotaBytes);
    store2_ =
        std::make_unique<CVaultStore>(2, dir + L"VESKStore2.jnl", vesk::kVaultStoreQuotaBytes);
    if (!store1_->Open() || !store2_->Open()) return false;
    // The hook captures raw store pointers. This is sound because Stop resets the server and
    // handler before the stores. Kind 1 goes to store 1 and any other kind to store 2.
    handler_ = std::make_unique<CRequestHandler>(
        machine_, *store1_, *store2_, options_.configRoot,
        [s1 = store1_.get(), s2 = store2_.get()](int32_t kind, const std::wstring& user) {
            (kind == 1 ? s1 : s2)
                ->AdoptLegacyRoot(Device::Config::HKEY_CURRENT_USER_ROOT, kUserPartitionRoot, user);
        });
    server_ = std::make_unique<CVaultPipeServer>(
        options_.pipe,
        [h = handler_.get()](CVESKMessage& m, const Caller& c) { return h->Handle(m, c); });
    if (!server_->Start()) return false;
    WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__, L"CVaultService::Start",
             L"Configuration root %s, stores in %s.", options_.configRoot.c_str(), dir.c_str());
    return true;
}

// Runs in reverse build order. The server stops first so no new request reaches the handler while
// the handler and stores are freed. Stop is safe after a partial TryStart because each part is
// checked or reset on its own.
void CVaultService::Stop() {
    if (server_) server_->Stop();
    server_.reset();
    handler_.reset();
    store1_.reset();
    store2_.reset();
}

}  // namespace veskaccess
