#include "config/config_root.h"

#include "config/config_catalogue.h"
#include "config/config_store_table.h"
#include "config/registry_primitives.h"
#include "log/write_log.h"
#include "platform/unique_resource.h"
#include "policy/policy_seams.h"
#include "vesk/service_contract.h"

#include <atomic>
#include <cstdlib>
#include <memory>

namespace Device::Config {
namespace {

constexpr wchar_t kCheckTag[] =
    L"Device::Config::`anonymous-namespace'::CheckVESKAccessStatusDynamically";

struct ConfigRootData {
    std::wstring root;
    std::array<std::wstring, kCatalogueSize> paths;
};

// Publishes a value built on first use: the first thread to swap its copy in
// wins; a loser destroys its own copy and uses the winner's.
template <class T, class Make>
T* PublishOnce(std::atomic<T*>& slot, Make make, bool* won = nullptr) {
    if (T* existing = slot.load(std::memory_order_acquire)) return existing;
    std::unique_ptr<T> mine = make();
    T* expected = nullptr;
    if (slot.compare_exchange_strong(expected, mine.get(), std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
        if (won) *won = true;
        return mine.release();
    }
    return expected;
}

std::atomic<std::wstring*> g_installDirectory{nullptr};
std::atomic<ConfigRootData*> g_configRoot{nullptr};
std::atomic<CConfigStoreTable*> g_storeTable{nullptr};

const ConfigRootData& RootData() {
    return *PublishOnce(g_configRoot, [] {
        auto data = std::make_unique<ConfigRootData>();
        data->root = ReadConfigRoot(GetInstallDirectory());
        const auto& relative = CatalogueRelativePaths();
        for (size_t i = 0; i < relative.size(); ++i)
            data->paths[i] = data->root + L"\\" + relative[i];
        return data;
    });
}

void DestroyStoreTable() {
    delete g_storeTable.exchange(nullptr);
}

// The policy stub reaches configuration only through its plug. Wherever this
// store getter is part of the program, it is the one plugged in, before main
// or DllMain's callers can ask a policy question.
[[maybe_unused]] const bool g_policyStubPlugged = [] {
    PolicyConfigAccess::SetConfigAccess(&GetConfigStore, &GetCatalogueKeyPath);
    return true;
}();

}  // namespace

std::wstring ReadInstallDirectory() {
    std::wstring imagePath;
    if (!ReadRegistryString(HKEY_LOCAL_MACHINE, vesk::contract::kServiceKeyPath,
                            vesk::contract::kImagePathValue, imagePath))
        imagePath.clear();
    return InstallDirectoryFromImagePath(imagePath);
}

std::wstring ReadConfigRoot(const std::wstring& installDirectory) {
    std::array<wchar_t, kProductKeyBuffer> buffer{};
    const std::wstring file = installDirectory + kConfigIniRelativePath;
    const DWORD n =
        ::GetPrivateProfileStringW(kConfigIniSection, kConfigIniRootKey, kDefaultProductKey,
                                   buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
    return ConfigRootFromProductKey(
        std::wstring(buffer.data(), std::min<size_t>(n, buffer.size() - 1)));
}

std::wstring GetInstallDirectory() {
    return *PublishOnce(g_installDirectory,
                        [] { return std::make_unique<std::wstring>(ReadInstallDirectory()); });
}

std::wstring GetConfigRoot() {
    return RootData().root;
}

std::wstring GetCatalogueKeyPath(int32_t id) {
    // An id outside the catalogue names no key; an empty path is the answer
    // rather than a read past the table.
    if (id < 0 || id >= kCatalogueSize) return {};
    return RootData().paths[static_cast<size_t>(id)];
}

const DeploymentOption& GetDeploymentOption(int32_t id) {
    // Ids outside 0 to 4 are a caller error; they get component 0, as the log
    // call itself maps them, instead of a read past the list.
    const auto& options = DeploymentOptions();
    return options[id >= 0 && id < static_cast<int32_t>(options.size()) ? id : 0];
}

CConfigInf& GetConfigStore(int32_t kind) {
    bool won = false;
    CConfigStoreTable* table = PublishOnce(
        g_storeTable,
        [] {
            return std::make_unique<CConfigStoreTable>(GetInstallDirectory(),
                                                       GetCatalogueKeyPath(kCatTemp));
        },
        &won);
    if (won) std::atexit(DestroyStoreTable);
    return table->GetStore(kind);
}

bool CheckVESKAccessStatusDynamically() {
    platform::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__, kCheckTag,
                 L"OpenSCManager failed with %d", static_cast<int>(::GetLastError()));
        return false;
    }
    platform::UniqueServiceHandle service(
        ::OpenServiceW(manager.get(), vesk::contract::kServiceName, SERVICE_QUERY_STATUS));
    if (!service) {
        WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__, kCheckTag,
                 L"OpenService failed with %d", static_cast<int>(::GetLastError()));
        return false;
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    return ::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                                  reinterpret_cast<BYTE*>(&status), sizeof status, &needed) &&
           status.dwCurrentState == vesk::contract::kServiceRunningState;
}

CConfigStoreTable::CConfigStoreTable(const std::wstring& installDirectory, std::wstring tempKeyPath)
    : ini_(installDirectory),
      table_{{{kStoreRegistry, &registry_},
              {kStoreVault1, &vault1_},
              {kStoreVault2, &vault2_},
              {kStoreIni, &ini_}}},
      tempKeyPath_(std::move(tempKeyPath)) {}

bool CConfigStoreTable::FullRegistryEnabled() {
    int state = fullRegistry_.load(std::memory_order_acquire);
    if (state < 0) {
        int32_t value = 1;  // a missing or unreadable value means on
        registry_.GetIntValue(HKEY_LOCAL_MACHINE_ROOT, tempKeyPath_, kFullRegistryEnabledValue,
                              value);
        state = value != 0 ? 1 : 0;
        fullRegistry_.store(state, std::memory_order_release);
    }
    return state == 1;
}

CConfigInf& CConfigStoreTable::GetStore(int32_t kind) {
    if (kind == kStoreRegistry) return registry_;
    if (kind != kStoreVault2 && FullRegistryEnabled()) return registry_;
    if (!serviceRunning_.load(std::memory_order_acquire)) {
        if (!CheckVESKAccessStatusDynamically()) return ini_;
        serviceRunning_.store(true, std::memory_order_release);
    }
    for (const Entry& e : table_)
        if (e.kind == kind) return *e.store;
    // A kind the table does not hold (callers only ask for 0 to 3): the
    // registry store, rather than a read past the table.
    return registry_;
}

}  // namespace Device::Config
