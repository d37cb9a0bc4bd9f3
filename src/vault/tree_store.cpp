/*
 * Implements every typed read, write and listing of the configuration-store interface once, by
 * handing a lambda to the derived store's ReadTree or ChangeTree. Reads look at the guarded tree
 * and answer directly. Writes build a VaultChange with the vault_changes functions, which the
 * derived store answers at once or turns into an appended and applied record. TreeFunction only
 * points at each lambda, so the lambdas are temporaries that live as long as the call that uses
 * them.
 */
#include "vault/tree_store.h"

namespace veskaccess {

using namespace Device::Config;

// Any answer other than kConfigOk reads as false, including kVaultStoreUnavailable from a store
// that serves nobody. A path that names no component is reported as existing.
bool CVaultTreeStore::IsSubKeyExisted(int32_t root, const std::wstring& subKey) {
    return ReadTree([&](const VaultTree& tree) {
               return tree.KeyExists(root, subKey) ? kConfigOk : kConfigKeyFailed;
           }) == kConfigOk;
}

// Lists are measured before they are built, so a key with too many names answers
// kVaultReplyTooLarge and leaves names empty.
ConfigResult CVaultTreeStore::GetSubKeyList(int32_t root, const std::wstring& subKey,
                                            StringList& names) {
    return ReadTree([&](const VaultTree& tree) { return ListSubKeys(tree, root, subKey, names); });
}

ConfigResult CVaultTreeStore::GetSubValueNameList(int32_t root, const std::wstring& subKey,
                                                  StringList& names) {
    return ReadTree(
        [&](const VaultTree& tree) { return ListValueNames(tree, root, subKey, names); });
}

// Creating a key that already exists answers kConfigOk and writes no record.
ConfigResult CVaultTreeStore::CreateSubKey(int32_t root, const std::wstring& subKey,
                                           const std::wstring& name) {
    return ChangeTree(
        [&](const VaultTree& tree) { return CreateKeyChange(tree, root, subKey, name); });
}

// A key that is not there answers kConfigOk without a record. An empty name is refused with
// kConfigKeyFailed.
ConfigResult CVaultTreeStore::RemoveSubKey(int32_t root, const std::wstring& subKey,
                                           const std::wstring& name) {
    return ChangeTree(
        [&](const VaultTree& tree) { return RemoveKeyChange(tree, root, subKey, name); });
}

// A missing value, or a missing key that would hold it, answers kConfigKeyFailed.
ConfigResult CVaultTreeStore::RemoveValue(int32_t root, const std::wstring& subKey,
                                          const std::wstring& valueName) {
    return ChangeTree(
        [&](const VaultTree& tree) { return RemoveValueChange(tree, root, subKey, valueName); });
}

// The decision ignores the tree: a set always appends a record, which makes any missing keys on
// its path when it is applied. A failed append answers kConfigWriteFailed.
ConfigResult CVaultTreeStore::SetValue(int32_t root, const std::wstring& subKey,
                                       const std::wstring& name, VaultValue value) {
    return ChangeTree(
        [&](const VaultTree&) { return SetValueChange(root, subKey, name, std::move(value)); });
}

// The lambda runs with the store's guard held, so take copies the value out before the guard is
// released. The output is written only on success: GetIntValue on a name that holds a string
// answers kConfigValueMissing and leaves value as it was.
template <class Take>
ConfigResult CVaultTreeStore::GetValue(int32_t root, const std::wstring& subKey,
                                       const std::wstring& name, VaultValue::Type type,
                                       Take&& take) {
    return ReadTree([&](const VaultTree& tree) {
        const VaultValue* v = FindTypedValue(tree, root, subKey, name, type);
        if (!v) return kConfigValueMissing;
        take(*v);
        return kConfigOk;
    });
}

// Only number is filled; text, bytes and list stay empty, so the tree charges this value just its
// name and the fixed four bytes.
ConfigResult CVaultTreeStore::SetIntValue(int32_t root, const std::wstring& subKey,
                                          const std::wstring& valueName, int32_t value) {
    VaultValue v;
    v.type = VaultValue::kInt;
    v.number = value;
    return SetValue(root, subKey, valueName, std::move(v));
}

ConfigResult CVaultTreeStore::GetIntValue(int32_t root, const std::wstring& subKey,
                                          const std::wstring& valueName, int32_t& value) {
    return GetValue(root, subKey, valueName, VaultValue::kInt,
                    [&](const VaultValue& v) { value = v.number; });
}

// Only text is filled, charged at two bytes per character on top of the name and the fixed four
// bytes.
ConfigResult CVaultTreeStore::SetStringValue(int32_t root, const std::wstring& subKey,
                                             const std::wstring& valueName,
                                             const std::wstring& value) {
    VaultValue v;
    v.type = VaultValue::kString;
    v.text = value;
    return SetValue(root, subKey, valueName, std::move(v));
}

ConfigResult CVaultTreeStore::GetStringValue(int32_t root, const std::wstring& subKey,
                                             const std::wstring& valueName, std::wstring& value) {
    return GetValue(root, subKey, valueName, VaultValue::kString,
                    [&](const VaultValue& v) { value = v.text; });
}

// Only bytes is filled, charged one for one on top of the name and the fixed four bytes.
ConfigResult CVaultTreeStore::SetBinaryValue(int32_t root, const std::wstring& subKey,
                                             const std::wstring& valueName, const ByteList& value) {
    VaultValue v;
    v.type = VaultValue::kBinary;
    v.bytes = value;
    return SetValue(root, subKey, valueName, std::move(v));
}

ConfigResult CVaultTreeStore::GetBinaryValue(int32_t root, const std::wstring& subKey,
                                             const std::wstring& valueName, ByteList& value) {
    return GetValue(root, subKey, valueName, VaultValue::kBinary,
                    [&](const VaultValue& v) { value = v.bytes; });
}

// Each string is charged two bytes per character plus two for its terminator, so {"ab", "c"} adds
// 10 bytes beyond the name and the fixed four.
ConfigResult CVaultTreeStore::SetMultiStringValue(int32_t root, const std::wstring& subKey,
                                                  const std::wstring& valueName,
                                                  const StringList& value) {
    VaultValue v;
    v.type = VaultValue::kMultiString;
    v.list = value;
    return SetValue(root, subKey, valueName, std::move(v));
}

ConfigResult CVaultTreeStore::GetMultiStringValue(int32_t root, const std::wstring& subKey,
                                                  const std::wstring& valueName,
                                                  StringList& value) {
    return GetValue(root, subKey, valueName, VaultValue::kMultiString,
                    [&](const VaultValue& v) { value = v.list; });
}

}  // namespace veskaccess
