/*
 * Checks requests before any store sees them: size limits first, then, for the machine-wide
 * registry, the configuration root, protected settings and system subtrees. The path checks split
 * paths with KeyPath and compare components through StartsWith, without regard to case. A path
 * with an empty run is refused or counted as protected.
 */
#include "vault/request_checks.h"

#include "core/config_catalogue.h"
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
    // Stored text takes 2*(n+1) bytes, so n of half the limit or more exceeds it: with a limit of
    // 100, 49 characters take 100 bytes and 50 take 102.
    if (text && text->size() >= vesk::kVaultMaxValueBytes / 2) return vesk::kVaultValueTooLarge;
    if (dataBytes > vesk::kVaultMaxValueBytes) return vesk::kVaultValueTooLarge;
    if (list) {
        if (list->size() > vesk::kVaultMaxListElements) return vesk::kVaultListTooLong;
        size_t bytes = 2;  // the list's closing terminator
        // Each element costs its characters plus a terminator at two bytes each: {"ab"} takes 2 +
        // 6 = 8 bytes.
        for (const auto& s : *list) bytes += 2 * (s.size() + 1);
        if (bytes > vesk::kVaultMaxValueBytes) return vesk::kVaultValueTooLarge;
    }
    return 0;
}

namespace {

// True when every component of `base` matches the leading components of `path`.
bool StartsWith(const KeyPath& path, const KeyPath& base) {
    // A base with no components matches every path.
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
    // An empty root would contain every key, so it is refused.
    if (root.HasEmptyComponent() || root.IsRoot() || key.HasEmptyComponent()) return false;
    return StartsWith(key, root);
}

namespace {

bool SamePath(const KeyPath& a, const KeyPath& b) {
    // Each is a prefix of the other only when both hold the same components, differing at most in
    // case.
    return StartsWith(a, b) && StartsWith(b, a);
}

}  // namespace

bool TouchesProtectedMachineSetting(const std::wstring& configRoot, const MachineChange& change) {
    using namespace Device::Config;
    const KeyPath key(change.path);
    if (key.HasEmptyComponent()) return true;
    const std::wstring wholeKeys[] = {
        configRoot + L"\\" + CatalogueRelativePaths()[kCatDeploymentOptions],
        configRoot + L"\\" + kPipeSettingsKey};
    for (const std::wstring& whole : wholeKeys) {
        const KeyPath protectedKey(whole);
        // Deleting an ancestor would take the protected key with it, so that counts too.
        if (StartsWith(key, protectedKey) || (change.deletesKey && StartsWith(protectedKey, key)))
            return true;
    }
    const std::wstring tempPath = configRoot + L"\\" + CatalogueRelativePaths()[kCatTemp];
    const KeyPath temp(tempPath);
    // Deleting Temp or any key that holds it is refused; keys below Temp stay open.
    if (change.deletesKey && StartsWith(temp, key)) return true;
    // Only the two values directly in Temp are guarded, compared without regard to case.
    if (change.valueName && SamePath(key, temp))
        for (const wchar_t* value : {kMachinePolicyOverrideEnabledValue, kFullRegistryEnabledValue})
            if (zozad::EqualsIgnoreCase(*change.valueName, value)) return true;
    return false;
}

bool TouchesSystemSubtree(const MachineChange& change) {
    static const KeyPath kSystemSubtrees[] = {
        KeyPath(L"SOFTWARE\\Microsoft"),   KeyPath(L"SOFTWARE\\Classes"),
        KeyPath(L"SOFTWARE\\Wow6432Node"), KeyPath(L"SOFTWARE\\Policies\\Microsoft"),
        KeyPath(L"SOFTWARE\\Clients"),     KeyPath(L"SOFTWARE\\RegisteredApplications"),
        KeyPath(L"SOFTWARE\\Wine"),
    };
    const KeyPath key(change.path);
    if (key.HasEmptyComponent()) return true;
    for (const KeyPath& system : kSystemSubtrees)
        if (StartsWith(key, system) || (change.deletesKey && StartsWith(system, key))) return true;
    return false;
}

}  // namespace veskaccess
