/*
 * Serves the machine store by handing each call to the matching registry_ops function on
 * HKEY_LOCAL_MACHINE inside StoreBoundary, together with the result given for that kind of call.
 * Every method ignores its root argument. The two listing calls first measure the reply with
 * ListTooLarge and answer kVaultReplyTooLarge before any name is gathered. That measurement runs
 * outside StoreBoundary and can only stop a listing, never fail one.
 */
#include "vault_service/machine_store.h"

#include "core/vault_results.h"
#include "location/registry_store_ops.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <vector>

namespace veskaccess {

using namespace Device::Config;

// StoreBoundary is given false here, just as the listings are given kConfigListFailed.
bool CMachineRegistryStore::IsSubKeyExisted(int32_t, const std::wstring& subKey) {
    return StoreBoundary(false,
                         [&] { return registry_ops::KeyExists(HKEY_LOCAL_MACHINE, subKey); });
}

namespace {

// True when listing the key's subkeys (or value names) would pass the reply
// limit. The key's counts and longest name bound the reply; only when that
// bound passes the limit are the names measured one by one (without keeping
// them), so a long list of short names is answered. An unreadable key is left
// to the listing to report.
bool ListTooLarge(const std::wstring& subKey, bool subKeys) {
    platform::UniqueRegKey key;
    // Opened in the 64-bit registry view, whatever the process's own bitness.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                        key.put()) != ERROR_SUCCESS)
        return false;
    DWORD keys = 0, longestKey = 0, values = 0, longestValue = 0;
    // The longest-name lengths come back in characters, without the terminator.
    if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &keys, &longestKey, nullptr,
                           &values, &longestValue, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    const DWORD count = subKeys ? keys : values;
    const DWORD longest = subKeys ? longestKey : longestValue;
    // The bound charges every name the longest length plus a terminator, at two bytes a character,
    // in 64-bit arithmetic so the product cannot wrap. For example, 1000 names of at most 20
    // characters bound the reply at 2 × 1000 × 21 = 42000 bytes, and no enumeration happens when
    // that fits.
    if (2ull * count * (longest + 1ull) <= vesk::kVaultMaxListReplyBytes) return false;
    // Slack over the reported longest length; a name that still does not fit makes its enumeration
    // call fail, and that entry is skipped like any other failure.
    std::vector<wchar_t> name(longest + 16);
    uint64_t bytes = 0;
    for (DWORD i = 0; i < count; ++i) {
        // Reset on every pass, since each enumeration call overwrites it with the name's length.
        DWORD length = static_cast<DWORD>(name.size());
        const LONG r = subKeys ? ::RegEnumKeyExW(key.get(), i, name.data(), &length, nullptr,
                                                 nullptr, nullptr, nullptr)
                               : ::RegEnumValueW(key.get(), i, name.data(), &length, nullptr,
                                                 nullptr, nullptr, nullptr);
        if (r != ERROR_SUCCESS) continue;  // the listing skips it too
        // Each name costs its characters plus a terminator, two bytes each: "Alpha" adds 2 × 6 =
        // 12 bytes.
        bytes += 2ull * (length + 1ull);
        // Stops at the first name that takes the sum past the limit.
        if (bytes > vesk::kVaultMaxListReplyBytes) return true;
    }
    return false;
}

}  // namespace

ConfigResult CMachineRegistryStore::GetSubKeyList(int32_t, const std::wstring& subKey,
                                                  StringList& names) {
    // Checked before StoreBoundary, so names is left untouched when the reply would be too large.
    if (ListTooLarge(subKey, true)) return static_cast<ConfigResult>(vesk::kVaultReplyTooLarge);
    return StoreBoundary(kConfigListFailed, [&] {
        return registry_ops::ListSubKeys(HKEY_LOCAL_MACHINE, subKey, names);
    });
}

ConfigResult CMachineRegistryStore::GetSubValueNameList(int32_t, const std::wstring& subKey,
                                                        StringList& names) {
    if (ListTooLarge(subKey, false)) return static_cast<ConfigResult>(vesk::kVaultReplyTooLarge);
    return StoreBoundary(kConfigListFailed, [&] {
        return registry_ops::ListValueNames(HKEY_LOCAL_MACHINE, subKey, names);
    });
}

// The parent path and the new key's name reach registry_ops separately.
ConfigResult CMachineRegistryStore::CreateSubKey(int32_t, const std::wstring& subKey,
                                                 const std::wstring& name) {
    return StoreBoundary(kConfigKeyFailed,
                         [&] { return registry_ops::CreateKey(HKEY_LOCAL_MACHINE, subKey, name); });
}

ConfigResult CMachineRegistryStore::RemoveSubKey(int32_t, const std::wstring& subKey,
                                                 const std::wstring& name) {
    // kConfigKeyFailed is shared by key creation, key removal and value removal.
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

// Setters are paired with kConfigWriteFailed; the getters below are paired with
// kConfigValueMissing.
ConfigResult CMachineRegistryStore::SetIntValue(int32_t, const std::wstring& subKey,
                                                const std::wstring& name, int32_t value) {
    return StoreBoundary(kConfigWriteFailed, [&] {
        return registry_ops::SetInt(HKEY_LOCAL_MACHINE, subKey, name, value);
    });
}

ConfigResult CMachineRegistryStore::GetIntValue(int32_t, const std::wstring& subKey,
                                                const std::wstring& name, int32_t& value) {
    // value is an out-parameter handed straight to registry_ops.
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
        // The whole string list goes to registry_ops in a single call.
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
