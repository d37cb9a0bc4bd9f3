#include "vault/request_checks.h"

#include "core/names.h"
#include "core/vault_results.h"
#include "vault/key_path.h"

namespace veskaccess {

int32_t CheckLimits(const std::wstring& keyPath, const std::wstring* valueName,
                    const std::wstring* text, size_t dataBytes,
                    const Device::Config::StringList* list) {
    // One pass over the path measures both its depth and its longest name.
    const KeyPath::Measure measure = KeyPath(keyPath).Measured();
    if (measure.depth > vesk::kVaultMaxKeyDepth) return vesk::kVaultKeyTooDeep;
    if (measure.longest > vesk::kVaultMaxKeyNameChars) return vesk::kVaultKeyNameTooLong;
    if (valueName && valueName->size() > vesk::kVaultMaxValueNameChars)
        return vesk::kVaultValueNameTooLong;
    if (text && text->size() >= vesk::kVaultMaxValueBytes / 2) return vesk::kVaultValueTooLarge;
    if (dataBytes > vesk::kVaultMaxValueBytes) return vesk::kVaultValueTooLarge;
    if (list) {
        if (list->size() > vesk::kVaultMaxListElements) return vesk::kVaultListTooLong;
        size_t bytes = 2;  // the list's closing terminator
        for (const auto& s : *list) bytes += 2 * (s.size() + 1);
        if (bytes > vesk::kVaultMaxValueBytes) return vesk::kVaultValueTooLarge;
    }
    return 0;
}

namespace {

// True when every component of `base` matches the leading components of `path`.
bool StartsWith(const KeyPath& path, const KeyPath& base) {
    auto k = path.begin();
    for (const std::wstring_view part : base) {
        if (k == path.end() || !zozad::EqualsIgnoreCase(part, *k)) return false;
        ++k;
    }
    return true;
}

}  // namespace

bool IsWithinConfigRoot(const std::wstring& configRoot, const std::wstring& path) {
    const KeyPath root(configRoot), key(path);
    if (root.HasEmptyComponent() || root.IsRoot() || key.HasEmptyComponent()) return false;
    return StartsWith(key, root);
}

bool TouchesProtectedMachineKey(const std::wstring& configRoot, const std::wstring& path,
                                bool subtree) {
    const KeyPath key(path);
    if (key.HasEmptyComponent()) return true;
    for (const wchar_t* relative : kProtectedMachineKeys) {
        const std::wstring full = configRoot + L"\\" + relative;
        const KeyPath protectedKey(full);
        if (StartsWith(key, protectedKey) || (subtree && StartsWith(protectedKey, key)))
            return true;
    }
    return false;
}

}  // namespace veskaccess
