#include "config/config_root.h"
#include "pipe/named_pipe_base.h"

namespace pipe_transport {

// Read through the registry store (kind 0) below HKEY_LOCAL_MACHINE, in the
// vault service's deployment options under the configuration root.
bool ReadRetryBudget(int32_t& attempts) {
    using namespace Device::Config;
    const std::wstring key = GetConfigRoot() + L"\\VESKAccess\\VESKAccessDeploymentOptions";
    int32_t value = 0;
    if (GetConfigStore(kStoreRegistry)
            .GetIntValue(HKEY_LOCAL_MACHINE_ROOT, key, L"NamedPipeTimeOutSecs", value) != kConfigOk)
        return false;
    attempts = value;
    return true;
}

}  // namespace pipe_transport
