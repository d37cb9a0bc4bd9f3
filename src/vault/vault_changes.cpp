/*
 * Each function only reads the tree and returns a VaultChange. The change is either an answer that
 * stands at once, or a record that the calling store appends and then applies. The list helpers
 * measure a reply before they build it.
 */
#include "vault/vault_changes.h"

#include "core/vault_results.h"

#include "vault/key_path.h"

namespace veskaccess {

using Device::Config::ConfigResult;

// The record path joins subKey and name with a backslash, so "A" and "B" give "A\B". An existing
// key leaves append false and the default kConfigOk answer, so no record is written.
VaultChange CreateKeyChange(const VaultTree& tree, int32_t root, const std::wstring& subKey,
                            const std::wstring& name) {
    VaultChange c;
    c.record.op = VaultRecord::kCreateKey;
    c.record.root = root;
    c.record.path = subKey + L"\\" + name;
    if (KeyPath(c.record.path).IsRoot())
        c.answer = Device::Config::kConfigKeyFailed;
    else
        c.append = !tree.KeyExists(root, c.record.path);
    return c;
}

VaultChange RemoveKeyChange(const VaultTree& tree, int32_t root, const std::wstring& subKey,
                            const std::wstring& name) {
    VaultChange c;
    // Only name is tested, so an empty name is refused even under a non-empty subKey, where the
    // joined path would otherwise name subKey itself.
    if (KeyPath(name).IsRoot()) {
        c.answer = Device::Config::kConfigKeyFailed;
        return c;
    }
    c.record.op = VaultRecord::kRemoveKey;
    c.record.root = root;
    c.record.path = subKey + L"\\" + name;
    // A missing key leaves append false, so the removal succeeds with kConfigOk and writes no
    // record.
    c.append = tree.KeyExists(root, c.record.path);
    return c;
}

VaultChange RemoveValueChange(const VaultTree& tree, int32_t root, const std::wstring& subKey,
                              const std::wstring& valueName) {
    VaultChange c;
    // FindValue is null for a missing key as well as a missing value, so both are refused.
    if (!tree.FindValue(root, subKey, valueName)) {
        c.answer = Device::Config::kConfigKeyFailed;
        return c;
    }
    c.record.op = VaultRecord::kRemoveValue;
    c.record.root = root;
    c.record.path = subKey;
    c.record.name = valueName;
    c.append = true;
    return c;
}

VaultChange SetValueChange(int32_t root, const std::wstring& subKey, const std::wstring& name,
                           VaultValue value) {
    VaultChange c;
    // Only a failed append changes the answer. For a set that answer is kConfigWriteFailed rather
    // than the default kConfigKeyFailed.
    c.failure = Device::Config::kConfigWriteFailed;
    c.record.op = VaultRecord::kSetValue;
    c.record.root = root;
    c.record.path = subKey;
    c.record.name = name;
    c.record.value = std::move(value);
    c.append = true;
    return c;
}

const VaultValue* FindTypedValue(const VaultTree& tree, int32_t root, const std::wstring& path,
                                 const std::wstring& name, VaultValue::Type type) {
    const VaultValue* v = tree.FindValue(root, path, name);
    return v && v->type == type ? v : nullptr;
}

ConfigResult ListSubKeys(const VaultTree& tree, int32_t root, const std::wstring& path,
                         StringList& names) {
    // Cleared first, so a refused or failed listing leaves names empty rather than holding the
    // caller's earlier entries.
    names.clear();
    // Measured before it is built: a reply too large for anyone to want is
    // refused without the service building it.
    if (tree.ListedBytes(root, path, true) > vesk::kVaultMaxListReplyBytes)
        return static_cast<ConfigResult>(vesk::kVaultReplyTooLarge);
    // ListedBytes gives 0 for a missing key, which then fails here unless path names no component.
    return tree.ListSubKeys(root, path, names) ? Device::Config::kConfigOk
                                               : Device::Config::kConfigListFailed;
}

ConfigResult ListValueNames(const VaultTree& tree, int32_t root, const std::wstring& path,
                            StringList& names) {
    names.clear();
    if (tree.ListedBytes(root, path, false) > vesk::kVaultMaxListReplyBytes)
        return static_cast<ConfigResult>(vesk::kVaultReplyTooLarge);
    return tree.ListValueNames(root, path, names) ? Device::Config::kConfigOk
                                                  : Device::Config::kConfigListFailed;
}

}  // namespace veskaccess
