#include "vault_service/machine_store.h"

#include "location/registry_store_ops.h"

namespace veskaccess {

using namespace Device::Config;

bool CMachineRegistryStore::IsSubKeyExisted(int32_t, const std::wstring& subKey) {
    return StoreBoundary(false,
                         [&] { return registry_ops::KeyExists(HKEY_LOCAL_MACHINE, subKey); });
}

ConfigResult CMachineRegistryStore::GetSubKeyList(int32_t, const std::wstring& subKey,
                                                  StringList& names) {
    return StoreBoundary(kConfigListFailed, [&] {
        return registry_ops::ListSubKeys(HKEY_LOCAL_MACHINE, subKey, names);
    });
}

ConfigResult CMachineRegistryStore::GetSubValueNameList(int32_t, const std::wstring& subKey,
                                                        StringList& names) {
    return StoreBoundary(kConfigListFailed, [&] {
        return registry_ops::ListValueNames(HKEY_LOCAL_MACHINE, subKey, names);
    });
}

ConfigResult CMachineRegistryStore::CreateSubKey(int32_t, const std::wstring& subKey,
                                                 const std::wstring& name) {
    return StoreBoundary(kConfigKeyFailed,
                         [&] { return registry_ops::CreateKey(HKEY_LOCAL_MACHINE, subKey, name); });
}

ConfigResult CMachineRegistryStore::RemoveSubKey(int32_t, const std::wstring& subKey,
                                                 const std::wstring& name) {
    return StoreBoundary(kConfigKeyFailed, [&] {
        return registry_ops::RemoveKeyTree(HKEY_LOCAL_MACHINE, subKey, name);
    });
}

ConfigResult CMachineRegistryStore::RemoveValue(int32_t, const std::wstring& subKey,
                                                const std::wstring& name) {
    return StoreBoundary(kConfigKeyFailed, [&] {
        return registry_ops::RemoveValue(HKEY_LOCAL_MACHINE, subKey, name);
    });
}

ConfigResult CMachineRegistryStore::SetIntValue(int32_t, const std::wstring& subKey,
                                                const std::wstring& name, int32_t value) {
    return StoreBoundary(kConfigWriteFailed, [&] {
        return registry_ops::SetInt(HKEY_LOCAL_MACHINE, subKey, name, value);
    });
}

ConfigResult CMachineRegistryStore::GetIntValue(int32_t, const std::wstring& subKey,
                                                const std::wstring& name, int32_t& value) {
    return StoreBoundary(kConfigValueMissing, [&] {
        return registry_ops::GetInt(HKEY_LOCAL_MACHINE, subKey, name, value);
    });
}

ConfigResult CMachineRegistryStore::SetStringValue(int32_t, const std::wstring& subKey,
                                                   const std::wstring& name,
                                                   const std::wstring& value) {
    return StoreBoundary(kConfigWriteFailed, [&] {
        return registry_ops::SetString(HKEY_LOCAL_MACHINE, subKey, name, value);
    });
}

ConfigResult CMachineRegistryStore::GetStringValue(int32_t, const std::wstring& subKey,
                                                   const std::wstring& name, std::wstring& value) {
    return StoreBoundary(kConfigValueMissing, [&] {
        return registry_ops::GetString(HKEY_LOCAL_MACHINE, subKey, name, value);
    });
}

ConfigResult CMachineRegistryStore::SetBinaryValue(int32_t, const std::wstring& subKey,
                                                   const std::wstring& name,
                                                   const ByteList& value) {
    return StoreBoundary(kConfigWriteFailed, [&] {
        return registry_ops::SetBinary(HKEY_LOCAL_MACHINE, subKey, name, value);
    });
}

ConfigResult CMachineRegistryStore::GetBinaryValue(int32_t, const std::wstring& subKey,
                                                   const std::wstring& name, ByteList& value) {
    return StoreBoundary(kConfigValueMissing, [&] {
        return registry_ops::GetBinary(HKEY_LOCAL_MACHINE, subKey, name, value);
    });
}

ConfigResult CMachineRegistryStore::SetMultiStringValue(int32_t, const std::wstring& subKey,
                                                        const std::wstring& name,
                                                        const StringList& value) {
    return StoreBoundary(kConfigWriteFailed, [&] {
        return registry_ops::SetMultiString(HKEY_LOCAL_MACHINE, subKey, name, value);
    });
}

ConfigResult CMachineRegistryStore::GetMultiStringValue(int32_t, const std::wstring& subKey,
                                                        const std::wstring& name,
                                                        StringList& value) {
    return StoreBoundary(kConfigValueMissing, [&] {
        return registry_ops::GetMultiString(HKEY_LOCAL_MACHINE, subKey, name, value);
    });
}

}  // namespace veskaccess
