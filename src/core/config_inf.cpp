/*
 * Maps a root-key number to its registry root name, or to a fixed undefined-root text for any
 * other number.
 */
#include "core/config_inf.h"

namespace Device::Config {

const wchar_t* RootKeyName(int32_t root) noexcept {
    switch (root) {
        case HKEY_LOCAL_MACHINE_ROOT:
            return L"HKEY_LOCAL_MACHINE";
        case HKEY_CURRENT_USER_ROOT:
            return L"HKEY_CURRENT_USER";
        default:
            return L"Undefined_Config_Inf_Root_Key";
    }
}

}  // namespace Device::Config
