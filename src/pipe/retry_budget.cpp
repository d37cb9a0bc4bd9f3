#include "pipe/named_pipe_base.h"

#include "platform/unique_resource.h"
#include "platform/win.h"

namespace pipe_transport {

// Interim: reads the value straight from the registry below the default
// configuration root. It moves to the registry store (kind 0) and the
// configured root once the configuration root is available.
bool ReadRetryBudget(int32_t& attempts) {
    platform::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                        L"SOFTWARE\\Halvern\\Pellmark\\VESKAccess\\VESKAccessDeploymentOptions", 0,
                        KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, value = 0, size = sizeof value;
    if (::RegQueryValueExW(key.get(), L"NamedPipeTimeOutSecs", nullptr, &type,
                           reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return false;
    attempts = static_cast<int32_t>(value);
    return true;
}

}  // namespace pipe_transport
