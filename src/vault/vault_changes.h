#pragma once
// What a vault store does for each request, decided on its tree alone: the
// service's journal-backed stores and the fuzz targets' in-memory ones follow
// the same rules. Plain C++.
#include "core/config_inf.h"
#include "vault/vault_tree.h"

#include <cstdint>
#include <string>

namespace veskaccess {

// A change's outcome: an answer at once, or a record to append and apply.
struct VaultChange {
    bool append = false;  // false: `answer` stands
    Device::Config::ConfigResult answer = Device::Config::kConfigOk;
    Device::Config::ConfigResult failure = Device::Config::kConfigKeyFailed;  // if appending fails
    VaultRecord record;
};
// Creating a key that exists succeeds; a name that adds no component is refused.
VaultChange CreateKeyChange(const VaultTree& tree, int32_t root, const std::wstring& subKey,
                            const std::wstring& name);
// Removing a key that is not there succeeds, as it does in the registry store;
// an empty name would mean the parent itself and is refused.
VaultChange RemoveKeyChange(const VaultTree& tree, int32_t root, const std::wstring& subKey,
                            const std::wstring& name);
// Removing a value that is not there is refused.
VaultChange RemoveValueChange(const VaultTree& tree, int32_t root, const std::wstring& subKey,
                              const std::wstring& valueName);
VaultChange SetValueChange(int32_t root, const std::wstring& subKey, const std::wstring& name,
                           VaultValue value);

// The value of that name and type; null when absent or of another type.
const VaultValue* FindTypedValue(const VaultTree& tree, int32_t root, const std::wstring& path,
                                 const std::wstring& name, VaultValue::Type type);
// The lists of a key as the stores answer them: `names` replaced, or the
// list failure for a key that does not exist.
Device::Config::ConfigResult ListSubKeys(const VaultTree& tree, int32_t root,
                                         const std::wstring& path, StringList& names);
Device::Config::ConfigResult ListValueNames(const VaultTree& tree, int32_t root,
                                            const std::wstring& path, StringList& names);

}  // namespace veskaccess
