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

// What privileged code trusts below the configuration root, which only
// administrators and SYSTEM may change through the service: the machine
// policies and log settings (the whole "DeploymentOptions" key) and the pipe
// retry budget's key, each with everything below it; in "Temp", which other
// components of the agent share with ordinary processes, only this library's
// two values ("MachinePolicyOverrideEnabled", "FullRegistryEnabled") and the
// key itself, which may not be deleted.
struct MachineChange {
    // The key acted on: for a key created or deleted, the full path of that key.
    std::wstring path;
    // The value set or removed; null for changes of keys.
    const std::wstring* valueName = nullptr;
    // The key `path` goes with everything below it.
    bool deletesKey = false;
};

// True when the change touches a protected setting (see above). A path with
// an empty component counts as protected.
bool TouchesProtectedMachineSetting(const std::wstring& configRoot, const MachineChange& change);

// True when the change touches a subtree of the system's own below
// HKLM\SOFTWARE ("Microsoft", "Classes", "Wow6432Node", "Policies\Microsoft",
// "Clients", ...): the key lies in one, or, for a deletion, holds one. The
// configuration root is an administrator's choice and may lie there; ordinary
// callers still may not change such keys through the service.
bool TouchesSystemSubtree(const MachineChange& change);

}  // namespace veskaccess
