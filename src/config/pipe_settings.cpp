#include "config/pipe_settings.h"

#include "location/config_root.h"
#include "location/registry_primitives.h"

#include <new>

namespace Device::Config {

bool ReadNamedPipeRetryBudget(int32_t& attempts) {
    try {
        // Read for every connection, so the key stays open between reads; the
        // configuration root, and with it the path, is fixed for the process.
        // A machine-wide read through the registry store is this same read:
        // never redirected, never mapped to another user, nothing logged.
        static HeldRegistryKey key(HKEY_LOCAL_MACHINE, GetConfigRoot() + L"\\" + kPipeSettingsKey);
        uint32_t value = 0;
        if (!key.ReadDword(L"NamedPipeTimeOutSecs", value)) return false;
        attempts = static_cast<int32_t>(value);
        return true;
    } catch (const std::bad_alloc&) {
        return false;  // as the store's read when memory runs out
    }
}

}  // namespace Device::Config
