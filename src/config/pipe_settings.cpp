#include "config/pipe_settings.h"

#include "config/config_store_table.h"
#include "location/config_root.h"

namespace Device::Config {

bool ReadNamedPipeRetryBudget(int32_t& attempts) {
    // The configuration root is fixed for the life of the process, and so is
    // the key: it is built once, not for every connection.
    static const std::wstring key = GetConfigRoot() + L"\\VESKAccess\\VESKAccessDeploymentOptions";
    int32_t value = 0;
    if (GetConfigStore(kStoreRegistry)
            .GetIntValue(HKEY_LOCAL_MACHINE_ROOT, key, L"NamedPipeTimeOutSecs", value) != kConfigOk)
        return false;
    attempts = value;
    return true;
}

}  // namespace Device::Config
