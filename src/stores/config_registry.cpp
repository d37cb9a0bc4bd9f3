/*
 * Implements the registry store. Each operation runs inside StoreBoundary with its own result:
 * false, kConfigListFailed, kConfigKeyFailed, kConfigWriteFailed or kConfigValueMissing. Create,
 * remove and set calls first ask MustRedirect. If the process may not write that root directly,
 * the call goes, with its original arguments, to the redirect store, and nothing is written
 * locally. Reads are never redirected. Setters and getters reach the registry through ValueRoot,
 * which may swap HKEY_CURRENT_USER for the shell user's registry; key operations and RemoveValue
 * use the converted root as it is.
 */
#include "stores/config_registry.h"

#include "core/write_log.h"
#include "location/registry_primitives.h"
#include "location/registry_store_ops.h"
#include "stores/current_user.h"

// After platform/win.h (pulled in above): the process API.
#include <psapi.h>

#include <array>
#include <atomic>

namespace Device::Config {

namespace registry {
namespace {

// Log tag for the root conversion, which is declared outside the anonymous namespace and logs
// under this name.
constexpr wchar_t kRootTag[] =
    L"Device::Config::`anonymous-namespace'::ConvertConfigInfRootKeyToHKEY";

// One less than the buffer size is passed, so the last element stays zero. GetModuleBaseNameW
// returns 0 on failure, and the result is then empty.
std::wstring HostExecutableBaseName() {
    std::array<wchar_t, 200> name{};
    const DWORD n = ::GetModuleBaseNameW(::GetCurrentProcess(), nullptr, name.data(),
                                         static_cast<DWORD>(name.size() - 1));
    // Clamps the returned count to 199, so an overlong name is cut rather than read past the
    // array.
    return std::wstring(name.data(), std::min<size_t>(n, name.size() - 1));
}

}  // namespace

// Example: root 1 gives HKEY_CURRENT_USER with no log line. Root 7 writes an error line naming 7
// and still gives HKEY_LOCAL_MACHINE, so every caller receives a predefined key.
HKEY ConvertConfigInfRootKeyToHKEY(int32_t root) {
    if (root == HKEY_CURRENT_USER_ROOT) return HKEY_CURRENT_USER;
    if (root != HKEY_LOCAL_MACHINE_ROOT)
        WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__, kRootTag,
                 L"Invalid root key specified: %d, use local machine as the default", root);
    return HKEY_LOCAL_MACHINE;
}

// Root 1 returns before the cached decision is read, so current-user writes never depend on the
// executable name.
bool IsDirectWriteAllowed(int32_t root) {
    if (root == HKEY_CURRENT_USER_ROOT) return true;
    // 0: still open, 1: no, 2: yes. Concurrent first calls compute the same answer.
    static std::atomic<int> decision{0};
    // Acquire pairs with the release store below. Only threads that arrive before the first store
    // repeat the name lookup.
    int d = decision.load(std::memory_order_acquire);
    if (d == 0) {
        d = IsPrivilegedExecutableName(HostExecutableBaseName()) ? 2 : 1;
        decision.store(d, std::memory_order_release);
    }
    return d == 2;
}

}  // namespace registry

namespace {

// The root a value operation works on: the converted key, and for the current
// user the shell user's registry where that applies.
struct ValueRoot {
    // Declared before key, so it is built first. It holds the shell user's opened registry.
    // Callers use ValueRoot(root).key within one full expression, so this handle outlives the
    // registry_ops call.
    registry::CurrentUserRoot currentUser;
    HKEY key;
    explicit ValueRoot(int32_t root) : key(registry::ConvertConfigInfRootKeyToHKEY(root)) {
        if (key == HKEY_CURRENT_USER) {
            // Yields either the host's own HKEY_CURRENT_USER or the shell user's registry, and key
            // takes whichever was chosen.
            currentUser = registry::GetCurrentUserRootKey();
            key = currentUser.key;
        }
    }
};

// Key operations act on the converted root itself, never on the shell user's registry.
HKEY KeyRoot(int32_t root) {
    return registry::ConvertConfigInfRootKeyToHKEY(root);
}

// An operation's log tag as one literal: no string is built for each call,
// whether or not its line passes the log filter.
#define REGISTRY_TAG(operation) L"Device::Config::CConfigInfRegistry::" operation

// True when the write must go to the redirect store; logs why under the
// operation's tag.
bool MustRedirect(int32_t root, const wchar_t* tag) {
    // Current-user writes and privileged executables write directly, and nothing is logged on that
    // path.
    if (registry::IsDirectWriteAllowed(root)) return false;
    WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__, tag,
             L"You can only write to HKEY_CURRENT_USER, Can not write to %sRedirect the call to "
             L"VESKAcess. The data is persisted.",
             RootKeyName(root));
    return true;
}

}  // namespace

// Takes ownership of the redirect store, which is called only when MustRedirect returns true.
CConfigInfRegistry::CConfigInfRegistry(std::unique_ptr<CConfigInf> redirect)
    : redirect_(std::move(redirect)) {}

CConfigInfRegistry::~CConfigInfRegistry() = default;

bool CConfigInfRegistry::IsSubKeyExisted(int32_t root, const std::wstring& subKey) {
    // Checks the converted root. For root 1 this sees the host's HKEY_CURRENT_USER, even where
    // value reads would use the shell user's registry.
    return StoreBoundary(false, [&] { return registry_ops::KeyExists(KeyRoot(root), subKey); });
}

ConfigResult CConfigInfRegistry::GetSubKeyList(int32_t root, const std::wstring& subKey,
                                               StringList& names) {
    return StoreBoundary(kConfigListFailed,
                         [&] { return registry_ops::ListSubKeys(KeyRoot(root), subKey, names); });
}

ConfigResult CConfigInfRegistry::GetSubValueNameList(int32_t root, const std::wstring& subKey,
                                                     StringList& names) {
    return StoreBoundary(kConfigListFailed, [&] {
        return registry_ops::ListValueNames(KeyRoot(root), subKey, names);
    });
}

ConfigResult CConfigInfRegistry::CreateSubKey(int32_t root, const std::wstring& subKey,
                                              const std::wstring& name) {
    return StoreBoundary(kConfigKeyFailed, [&]() -> ConfigResult {
        // The redirect happens before any local key is touched, and the redirect store receives
        // root, subKey and name unchanged.
        if (MustRedirect(root, REGISTRY_TAG(L"CreateSubKey")))
            return redirect_->CreateSubKey(root, subKey, name);
        return registry_ops::CreateKey(KeyRoot(root), subKey, name);
    });
}

ConfigResult CConfigInfRegistry::RemoveSubKey(int32_t root, const std::wstring& subKey,
                                              const std::wstring& name) {
    return StoreBoundary(kConfigKeyFailed, [&]() -> ConfigResult {
        if (MustRedirect(root, REGISTRY_TAG(L"RemoveSubKey")))
            return redirect_->RemoveSubKey(root, subKey, name);
        return registry_ops::RemoveKeyTree(KeyRoot(root), subKey, name);
    });
}

ConfigResult CConfigInfRegistry::RemoveValue(int32_t root, const std::wstring& subKey,
                                             const std::wstring& valueName) {
    return StoreBoundary(kConfigKeyFailed, [&]() -> ConfigResult {
        if (MustRedirect(root, REGISTRY_TAG(L"RemoveValue")))
            return redirect_->RemoveValue(root, subKey, valueName);
        // Unlike the setters, this works on KeyRoot. For root 1 it removes the value from the
        // host's HKEY_CURRENT_USER, not from the shell user's registry that the setters may write.
        return registry_ops::RemoveValue(KeyRoot(root), subKey, valueName);
    });
}

ConfigResult CConfigInfRegistry::SetIntValue(int32_t root, const std::wstring& subKey,
                                             const std::wstring& valueName, int32_t value) {
    return StoreBoundary(kConfigWriteFailed, [&]() -> ConfigResult {
        // The redirect check runs before ValueRoot is built, so a redirected write never looks up
        // the shell. Example: an unprivileged process passing root 3 is redirected with 3; a
        // privileged one writes under HKEY_LOCAL_MACHINE after a logged conversion.
        if (MustRedirect(root, REGISTRY_TAG(L"SetIntValue")))
            return redirect_->SetIntValue(root, subKey, valueName, value);
        return registry_ops::SetInt(ValueRoot(root).key, subKey, valueName, value);
    });
}

ConfigResult CConfigInfRegistry::GetIntValue(int32_t root, const std::wstring& subKey,
                                             const std::wstring& valueName, int32_t& value) {
    // No MustRedirect here: a machine-wide read always goes to the local registry, even when this
    // process's writes go to the redirect store.
    return StoreBoundary(kConfigValueMissing, [&] {
        return registry_ops::GetInt(ValueRoot(root).key, subKey, valueName, value);
    });
}

ConfigResult CConfigInfRegistry::SetStringValue(int32_t root, const std::wstring& subKey,
                                                const std::wstring& valueName,
                                                const std::wstring& value) {
    return StoreBoundary(kConfigWriteFailed, [&]() -> ConfigResult {
        if (MustRedirect(root, REGISTRY_TAG(L"SetStringValue")))
            return redirect_->SetStringValue(root, subKey, valueName, value);
        return registry_ops::SetString(ValueRoot(root).key, subKey, valueName, value);
    });
}

ConfigResult CConfigInfRegistry::GetStringValue(int32_t root, const std::wstring& subKey,
                                                const std::wstring& valueName,
                                                std::wstring& value) {
    return StoreBoundary(kConfigValueMissing, [&] {
        return registry_ops::GetString(ValueRoot(root).key, subKey, valueName, value);
    });
}

ConfigResult CConfigInfRegistry::SetBinaryValue(int32_t root, const std::wstring& subKey,
                                                const std::wstring& valueName,
                                                const ByteList& value) {
    return StoreBoundary(kConfigWriteFailed, [&]() -> ConfigResult {
        if (MustRedirect(root, REGISTRY_TAG(L"SetBinaryValue")))
            return redirect_->SetBinaryValue(root, subKey, valueName, value);
        return registry_ops::SetBinary(ValueRoot(root).key, subKey, valueName, value);
    });
}

ConfigResult CConfigInfRegistry::GetBinaryValue(int32_t root, const std::wstring& subKey,
                                                const std::wstring& valueName, ByteList& value) {
    return StoreBoundary(kConfigValueMissing, [&] {
        return registry_ops::GetBinary(ValueRoot(root).key, subKey, valueName, value);
    });
}

ConfigResult CConfigInfRegistry::SetMultiStringValue(int32_t root, const std::wstring& subKey,
                                                     const std::wstring& valueName,
                                                     const StringList& value) {
    return StoreBoundary(kConfigWriteFailed, [&]() -> ConfigResult {
        if (MustRedirect(root, REGISTRY_TAG(L"SetMultiStringValue")))
            return redirect_->SetMultiStringValue(root, subKey, valueName, value);
        return registry_ops::SetMultiString(ValueRoot(root).key, subKey, valueName, value);
    });
}

ConfigResult CConfigInfRegistry::GetMultiStringValue(int32_t root, const std::wstring& subKey,
                                                     const std::wstring& valueName,
                                                     StringList& value) {
    return StoreBoundary(kConfigValueMissing, [&] {
        return registry_ops::GetMultiString(ValueRoot(root).key, subKey, valueName, value);
    });
}

}  // namespace Device::Config
