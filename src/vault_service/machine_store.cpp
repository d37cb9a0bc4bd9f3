#include "vault_service/machine_store.h"

#include "core/vault_results.h"
#include "location/registry_store_ops.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

namespace veskaccess {

using namespace Device::Config;

bool CMachineRegistryStore::IsSubKeyExisted(int32_t, const std::wstring& subKey) {
    return StoreBoundary(false,
                         [&] { return registry_ops::KeyExists(HKEY_LOCAL_MACHINE, subKey); });
}

namespace {

// True when listing the key's subkeys (or value names) could pass the reply
// limit, judged from the key's counts and longest name before anything is
// listed. An unreadable key is left to the listing to report.
bool ListMayBeTooLarge(const std::wstring& subKey, bool subKeys) {
    platform::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                        key.put()) != ERROR_SUCCESS)
        return false;
    DWORD keys = 0, longestKey = 0, values = 0, longestValue = 0;
    if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &keys, &longestKey, nullptr,
                           &values, &longestValue, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    const uint64_t bytes =
        subKeys ? 2ull * keys * (longestKey + 1ull) : 2ull * values * (longestValue + 1ull);
    return bytes > vesk::kVaultMaxListReplyBytes;
}

}  // namespace

ConfigResult CMachineRegistryStore::GetSubKeyList(int32_t, const std::wstring& subKey,
                                                  StringList& names) {
    if (ListMayBeTooLarge(subKey, true))
        return static_cast<ConfigResult>(vesk::kVaultReplyTooLarge);
    return StoreBoundary(kConfigListFailed, [&] {
        return registry_ops::ListSubKeys(HKEY_LOCAL_MACHINE, subKey, names);
    });
}

ConfigResult CMachineRegistryStore::GetSubValueNameList(int32_t, const std::wstring& subKey,
                                                        StringList& names) {
    if (ListMayBeTooLarge(subKey, false))
        return static_cast<ConfigResult>(vesk::kVaultReplyTooLarge);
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
