#pragma once
// What the vault service checks of every request before a store sees it: the
// registry's own limits, and for the machine-wide registry whether the key
// lies within the configuration root. Plain C++.
#include "core/config_inf.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace veskaccess {

// The registry's own limits, applied to every request before any store sees
// it: 0, or the refusal (kVaultKeyTooDeep, kVaultKeyNameTooLong,
// kVaultValueNameTooLong, kVaultValueTooLarge, kVaultListTooLong). `keyPath`
// is the full key path, including a key name the request creates or deletes;
// `valueName` is null for requests about keys only.
int32_t CheckLimits(const std::wstring& keyPath, const std::wstring* valueName,
                    const std::wstring* text, size_t dataBytes,
                    const Device::Config::StringList* list);

// True when `path` names the configuration root or a key below it. Paths are
// compared component by component without regard to case; a path with an
// empty component (doubled, leading or trailing backslash) is refused, since
// the registry would not read it as the caller seems to mean.
bool IsWithinConfigRoot(const std::wstring& configRoot, const std::wstring& path);

// The keys below the configuration root whose values privileged code trusts:
// the machine policies and log settings, the override switch and
// "FullRegistryEnabled", and the pipe retry budget.
inline constexpr const wchar_t* kProtectedMachineKeys[] = {
    L"DeploymentOptions", L"Temp", L"VESKAccess\\VESKAccessDeploymentOptions"};

// True when a machine-wide change of `path` touches a protected key: `path`
// is one of them or lies below one, or, when the change deletes the key
// `path` with its subtree (`subtree`), one of them lies below it. A path with
// an empty component counts as protected.
bool TouchesProtectedMachineKey(const std::wstring& configRoot, const std::wstring& path,
                                bool subtree);

}  // namespace veskaccess
