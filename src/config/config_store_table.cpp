/*
 * Holds the process's stores and picks one for each store kind. GetConfigStore builds a single
 * table on first use through PublishOnce, registers its destruction at exit and asks it for the
 * kind. GetStore hands ChooseStoreKind two checks it can call when needed, the FullRegistryEnabled
 * flag and whether the vault service runs, then maps the kind it returns to a member store. Both
 * answers are cached in atomics: the flag once it has been read, the service only once it has been
 * seen running.
 */
#include "config/config_store_table.h"

#include "config/vesk_service_status.h"
#include "core/publish_once.h"
#include "core/store_choice.h"
#include "location/config_root.h"

#include <cstdlib>
#include <memory>

namespace Device::Config {
namespace {

std::atomic<CConfigStoreTable*> g_storeTable{nullptr};

void DestroyStoreTable() {
    delete g_storeTable.exchange(nullptr);
}

}  // namespace

CConfigStoreTable::CConfigStoreTable(const std::wstring& installDirectory, std::wstring tempKeyPath)
    : registry_(std::make_unique<CConfigInfFile>(kStoreRegistry)),
      ini_(installDirectory),
      tempKeyPath_(std::move(tempKeyPath)) {}

bool CConfigStoreTable::FullRegistryEnabled() {
    int state = fullRegistry_.load(std::memory_order_acquire);
    if (state < 0) {
        int32_t value = 1;  // a missing or unreadable value means on
        // The read's result is ignored, so a failed read keeps the default 1; two threads racing
        // here may both read the value and both store their answer.
        registry_.GetIntValue(HKEY_LOCAL_MACHINE_ROOT, tempKeyPath_, kFullRegistryEnabledValue,
                              value);
        state = value != 0 ? 1 : 0;
        fullRegistry_.store(state, std::memory_order_release);
    }
    return state == 1;
}

CConfigInf& CConfigStoreTable::GetStore(int32_t kind) {
    const int32_t chosen = ChooseStoreKind(
        kind, [this] { return FullRegistryEnabled(); },
        [this] {
            if (serviceRunning_.load(std::memory_order_acquire)) return true;
            // Only ever set: a stopped service is asked again at the next request.
            if (!ServiceStatusCheckSeam().Get()()) return false;
            serviceRunning_.store(true, std::memory_order_release);
            return true;
        });
    switch (chosen) {
        case kStoreVault1:
            return vault1_;
        case kStoreVault2:
            return vault2_;
        case kStoreIni:
            return ini_;
        // Any kind outside vault 1, vault 2 and INI gets the registry store, kStoreRegistry
        // included.
        default:
            return registry_;
    }
}

CConfigInf& GetConfigStore(int32_t kind) {
    bool won = false;
    CConfigStoreTable* table = zozad::PublishOnce(
        g_storeTable,
        [] {
            return std::make_unique<CConfigStoreTable>(GetInstallDirectory(),
                                                       GetCatalogueKeyPath(kCatTemp));
        },
        &won);
    // Only the call that published the table registers the exit hook.
    if (won) std::atexit(DestroyStoreTable);
    return table->GetStore(kind);
}

}  // namespace Device::Config
