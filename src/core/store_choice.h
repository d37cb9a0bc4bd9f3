#pragma once
// Which store answers a caller who asks for a store kind. Plain C++: the two
// facts the rule needs are asked through callables, only when the rule needs
// them and in this order.
#include "core/config_inf.h"

#include <cstdint>

namespace Device::Config {

// Kind 0: the registry store. Other kinds: the registry store while
// "FullRegistryEnabled" is on (never asked for kind 2); otherwise the store of
// the kind once the vault service runs, and the INI store while it does not. A
// kind outside 0 to 3 gets the registry store.
template <class FullRegistryEnabled, class ServiceRunning>
int32_t ChooseStoreKind(int32_t kind, FullRegistryEnabled&& fullRegistryEnabled,
                        ServiceRunning&& serviceRunning) {
    if (kind == kStoreRegistry) return kStoreRegistry;
    if (kind != kStoreVault2 && fullRegistryEnabled()) return kStoreRegistry;
    if (!serviceRunning()) return kStoreIni;
    if (kind == kStoreVault1 || kind == kStoreVault2 || kind == kStoreIni) return kind;
    return kStoreRegistry;
}

}  // namespace Device::Config
