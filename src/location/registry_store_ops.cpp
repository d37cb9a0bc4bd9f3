/*
 * Turns each registry primitive's true or false into the code a configuration store reports.
 * Operations on keys fail with kConfigKeyFailed, writes with kConfigWriteFailed, reads with
 * kConfigValueMissing and listings with kConfigListFailed. Reads go through ReadInto, or a local
 * in GetInt, so the caller's value changes only on success. Every call reaches the registry
 * through the primitives on its own, and nothing is shared between calls.
 */
#include "location/registry_store_ops.h"

#include "location/registry_primitives.h"

#include <utility>

namespace Device::Config::registry_ops {

namespace {

// An empty sub key gives the name alone, so a key directly below the root gets no leading
// backslash; "A" and "B" give "A\B".
std::wstring JoinPath(const std::wstring& subKey, const std::wstring& name) {
    return subKey.empty() ? name : subKey + L"\\" + name;
}

// A read through `read` that writes `value` only when it succeeds.
template <class T, class Read>
ConfigResult ReadInto(T& value, Read&& read) {
    // Reading into a fresh local instead of `value` keeps the caller's value as it was, whatever
    // the primitive leaves in `got` when it fails.
    T got{};
    if (!read(got)) return kConfigValueMissing;
    value = std::move(got);
    return kConfigOk;
}

}  // namespace

bool KeyExists(HKEY root, const std::wstring& subKey) {
    // A key that exists but refuses KEY_QUERY_VALUE to this caller answers false just as a missing
    // one does.
    platform::UniqueRegKey key;
    return OpenRegistryKey(root, subKey, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS;
}

ConfigResult ListSubKeys(HKEY root, const std::wstring& subKey, StringList& names) {
    return EnumRegistrySubKeys(root, subKey, names) ? kConfigOk : kConfigListFailed;
}

ConfigResult ListValueNames(HKEY root, const std::wstring& subKey, StringList& names) {
    return EnumRegistryValueNames(root, subKey, names) ? kConfigOk : kConfigListFailed;
}

ConfigResult CreateKey(HKEY root, const std::wstring& subKey, const std::wstring& name) {
    platform::UniqueRegKey key;
    // KEY_ALL_ACCESS is asked for, so an existing key that cannot be opened with full access also
    // gives kConfigKeyFailed.
    return CreateRegistryKey(root, JoinPath(subKey, name), KEY_ALL_ACCESS, key.put()) ==
                   ERROR_SUCCESS
               ? kConfigOk
               : kConfigKeyFailed;
}

ConfigResult RemoveKeyTree(HKEY root, const std::wstring& subKey, const std::wstring& name) {
    // The primitive counts a key that did not exist as removed, so removing an absent tree answers
    // kConfigOk.
    return DeleteRegistryKeyTree(root, subKey, name) ? kConfigOk : kConfigKeyFailed;
}

ConfigResult RemoveValue(HKEY root, const std::wstring& subKey, const std::wstring& name) {
    // A missing value fails here, so it answers kConfigKeyFailed rather than kConfigValueMissing.
    return DeleteRegistryValue(root, subKey, name) ? kConfigOk : kConfigKeyFailed;
}

ConfigResult SetInt(HKEY root, const std::wstring& subKey, const std::wstring& name,
                    int32_t value) {
    // The bits are kept as they are: -1 is stored as 0xFFFFFFFF, and GetInt turns that back into
    // -1.
    return WriteRegistryDword(root, subKey, name, static_cast<uint32_t>(value))
               ? kConfigOk
               : kConfigWriteFailed;
}

ConfigResult GetInt(HKEY root, const std::wstring& subKey, const std::wstring& name,
                    int32_t& value) {
    uint32_t read = 0;
    if (!ReadRegistryDword(root, subKey, name, read)) return kConfigValueMissing;
    // Same bits back into int32_t: 0x80000000 reads as INT32_MIN.
    value = static_cast<int32_t>(read);
    return kConfigOk;
}

ConfigResult SetString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                       const std::wstring& value) {
    return WriteRegistryString(root, subKey, name, value) ? kConfigOk : kConfigWriteFailed;
}

ConfigResult GetString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                       std::wstring& value) {
    return ReadInto(value,
                    [&](std::wstring& got) { return ReadRegistryString(root, subKey, name, got); });
}

ConfigResult SetBinary(HKEY root, const std::wstring& subKey, const std::wstring& name,
                       const ByteList& value) {
    return WriteRegistryBinary(root, subKey, name, value) ? kConfigOk : kConfigWriteFailed;
}

ConfigResult GetBinary(HKEY root, const std::wstring& subKey, const std::wstring& name,
                       ByteList& value) {
    return ReadInto(value,
                    [&](ByteList& got) { return ReadRegistryBinary(root, subKey, name, got); });
}

ConfigResult SetMultiString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                            const StringList& value) {
    return WriteRegistryMultiString(root, subKey, name, value) ? kConfigOk : kConfigWriteFailed;
}

ConfigResult GetMultiString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                            StringList& value) {
    return ReadInto(
        value, [&](StringList& got) { return ReadRegistryMultiString(root, subKey, name, got); });
}

}  // namespace Device::Config::registry_ops
