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

bool IsWithinConfigRoot(const std::wstring& configRoot, const std::wstring& path) {
    const KeyPath root(configRoot), key(path);
    if (root.HasEmptyComponent() || root.IsRoot() || key.HasEmptyComponent()) return false;
    auto k = key.begin();
    for (const std::wstring_view part : root) {
        if (k == key.end() || !zozad::EqualsIgnoreCase(part, *k)) return false;
        ++k;
    }
    return true;
}

}  // namespace veskaccess
