#pragma once
// The stores of the process and the rule that picks one for a store kind. The
// process-wide table sits behind GetConfigStore; tests build their own.
#include "stores/config_ini.h"
#include "stores/config_registry.h"
#include "vesk/config_file.h"

#include <atomic>
#include <string>

namespace Device::Config {

class CConfigStoreTable {
  public:
    // installDirectory: where the INI store's file lies; tempKeyPath: the
    // catalogue entry "Temp" (full path), which holds "FullRegistryEnabled".
    CConfigStoreTable(const std::wstring& installDirectory, std::wstring tempKeyPath);
    CConfigStoreTable(const CConfigStoreTable&) = delete;
    CConfigStoreTable& operator=(const CConfigStoreTable&) = delete;

    // Kind 0: the registry store. Other kinds: the registry store while
    // "FullRegistryEnabled" is on (never for kind 2); otherwise the table's
    // store once the vault service is seen running, and the INI store while it
    // is not.
    CConfigInf& GetStore(int32_t kind);

    CConfigInfRegistry& Registry() noexcept { return registry_; }

  private:
    bool FullRegistryEnabled();

    CConfigInfRegistry registry_;  // owns the redirect store (vault-service kind 0)
    CConfigInfFile vault1_{kStoreVault1};
    CConfigInfFile vault2_{kStoreVault2};
    CConfigInfIni ini_;
    std::wstring tempKeyPath_;
    // -1 not read yet, then 0 or 1; read once, on the first request needing it.
    std::atomic<int> fullRegistry_{-1};
    // Only ever set: a stopped service is asked again at the next request.
    std::atomic<bool> serviceRunning_{false};
};

// The store for a kind (0 registry, 1 and 2 vault service, 3 INI) from the
// process-wide table, made on first use and destroyed at exit; not owned by the
// caller. Kind 0 is always the registry store.
CConfigInf& GetConfigStore(int32_t kind);

}  // namespace Device::Config
