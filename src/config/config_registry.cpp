/*
 * Reads and writes configuration values in the registry for CConfigInfRegistry, with the registry
 * namespace supplying the decisions behind it. Writes to a root other than the current user go
 * straight to the registry only when the host executable's name is on a fixed list; otherwise they
 * are handed to the redirect store, by default a CConfigInfFile. Value operations on the
 * current-user root go through ValueRoot, which may open the registry of the user running the
 * shell by impersonating that process's token. Reading a process's user SID first grants the
 * caller TOKEN_QUERY in the token's DACL, then opens the token for query.
 */
#include "config/config_registry.h"

#include "config/config_file.h"
#include "config/registry_primitives.h"
#include "log/write_log.h"

// After platform/win.h (pulled in above): security, process and toolhelp APIs.
#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <array>
#include <atomic>
#include <cwctype>
#include <vector>

namespace Device::Config {

using platform::HeapBlock;
using platform::UniqueHandle;
using platform::UniqueLocalMem;
using platform::UniqueRegKey;

namespace registry {
namespace {

// Log tag naming the root conversion, used for its invalid-root warning.
constexpr wchar_t kRootTag[] =
    L"Device::Config::`anonymous-namespace'::ConvertConfigInfRootKeyToHKEY";
// Only the event's existence is checked. The "Local\" prefix places it in the caller's session
// namespace.
constexpr wchar_t kLuspEventName[] = L"Local\\LUSPEnabled";

// Test override for reading a process's SID; null selects GetProcessUserSid.
std::atomic<ProcessSidReader> g_sidReader{nullptr};

std::wstring ReadSid(HANDLE process) {
    const ProcessSidReader reader = g_sidReader.load();
    return reader ? reader(process) : GetProcessUserSid(process);
}

// Compares whole strings, ignoring case: "Explorer.EXE" matches "explorer.exe", but "explorer"
// does not match "explorer.exe", because both strings must end at the same index.
bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != L'\0'; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return i == a.size() && b[i] == L'\0';
}

// Whether the DACL holds an allow entry with TOKEN_QUERY for the named account.
bool DaclAllowsQuery(PACL dacl, const wchar_t* account) {
    // Uses fixed buffers: an account whose SID or domain does not fit makes the lookup fail. The
    // answer is then false, so the caller goes on to add the entry.
    std::array<BYTE, SECURITY_MAX_SID_SIZE> sid{};
    DWORD sidSize = static_cast<DWORD>(sid.size());
    std::array<wchar_t, 256> domain{};
    DWORD domainSize = static_cast<DWORD>(domain.size());
    SID_NAME_USE use{};
    if (!::LookupAccountNameW(nullptr, account, sid.data(), &sidSize, domain.data(), &domainSize,
                              &use))
        return false;
    // Only allow entries count and deny entries are skipped. The mask must hold every TOKEN_QUERY
    // bit.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            (allowed->Mask & TOKEN_QUERY) == TOKEN_QUERY &&
            ::EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid.data()))
            return true;
    }
    return false;
}

// One element is kept back for the terminator. A failed call returns 0 and so an empty name, which
// matches no privileged name.
std::wstring HostExecutableBaseName() {
    std::array<wchar_t, 200> name{};
    const DWORD n = ::GetModuleBaseNameW(::GetCurrentProcess(), nullptr, name.data(),
                                         static_cast<DWORD>(name.size() - 1));
    return std::wstring(name.data(), std::min<size_t>(n, name.size() - 1));
}

}  // namespace

// HKEY_CURRENT_USER_ROOT maps to HKEY_CURRENT_USER. Any value other than HKEY_LOCAL_MACHINE_ROOT
// is logged as invalid and also gives HKEY_LOCAL_MACHINE.
HKEY ConvertConfigInfRootKeyToHKEY(int32_t root) {
    if (root == HKEY_CURRENT_USER_ROOT) return HKEY_CURRENT_USER;
    if (root != HKEY_LOCAL_MACHINE_ROOT)
        WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__, kRootTag,
                 L"Invalid root key specified: %d, use local machine as the default", root);
    return HKEY_LOCAL_MACHINE;
}

// Only the base name is compared, ignoring case, so the folder the executable runs from plays no
// part.
bool IsPrivilegedExecutableName(const std::wstring& baseName) {
    static constexpr const wchar_t* kNames[] = {L"VESKAccess.exe", L"OvDesktopMgr.exe",
                                                L"mpnotify.exe", L"logonui.exe", L"lsass.exe"};
    for (const wchar_t* n : kNames)
        if (EqualsNoCase(baseName, n)) return true;
    return false;
}

// The current user is always writable directly. For any other root, the answer is worked out on
// first use from the host executable's name and then reused for the rest of the process.
bool IsDirectWriteAllowed(int32_t root) {
    if (root == HKEY_CURRENT_USER_ROOT) return true;
    // 0: still open, 1: no, 2: yes. Concurrent first calls compute the same answer.
    static std::atomic<int> decision{0};
    int d = decision.load(std::memory_order_acquire);
    if (d == 0) {
        d = IsPrivilegedExecutableName(HostExecutableBaseName()) ? 2 : 1;
        decision.store(d, std::memory_order_release);
    }
    return d == 2;
}

// Returns an empty handle when no snapshot can be taken, no explorer process is listed, or opening
// the first one fails.
UniqueHandle FindShellProcess() {
    UniqueHandle shell;
    platform::UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return shell;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        const std::wstring exe(entry.szExeFile);
        // szExeFile is compared both with and without the extension.
        if (EqualsNoCase(exe, L"explorer") || EqualsNoCase(exe, L"explorer.exe")) {
            // Only the first match counts, whether or not it opens.
            shell.reset(::OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID));
            break;
        }
    }
    return shell;
}

// shell is emptied first. A false answer with an empty shell means no host SID or no shell found;
// a false answer with a shell means another user or an unreadable SID.
bool IsSameUserAsShell(UniqueHandle& shell) {
    shell.reset();
    const std::wstring host = ReadSid(nullptr);
    if (host.empty()) return false;
    shell = FindShellProcess();
    if (!shell) return false;
    const std::wstring shellSid = ReadSid(shell.get());
    return !shellSid.empty() && shellSid == host;
}

// IsSameUserAsShell runs before the event check, so the shell is looked up even when the event
// decides. If the event exists, the result is marked LuspEvent and nothing else is set. If the
// host is the shell's user, or no shell was found, the default result is returned.
CurrentUserRoot GetCurrentUserRootKey() {
    CurrentUserRoot result;
    UniqueHandle shell;
    const bool same = IsSameUserAsShell(shell);
    UniqueHandle lusp(::OpenEventW(SYNCHRONIZE, FALSE, kLuspEventName));
    if (lusp) {
        result.source = CurrentUserSource::LuspEvent;
        return result;
    }
    if (same || !shell) return result;
    UniqueHandle token;
    // ImpersonateLoggedOnUser needs a token opened with TOKEN_QUERY and TOKEN_DUPLICATE.
    if (!::OpenProcessToken(shell.get(), TOKEN_QUERY | TOKEN_DUPLICATE, token.put())) return result;
    if (!::ImpersonateLoggedOnUser(token.get())) return result;
    HKEY opened = nullptr;
    // The thread reverts right after the open, before the status is looked at, so no path leaves
    // it impersonating.
    const LSTATUS st = ::RegOpenCurrentUser(KEY_ALL_ACCESS, &opened);
    ::RevertToSelf();
    // The opened key is owned by result.opened, so result.key is valid only as long as the
    // returned result lives.
    if (st == ERROR_SUCCESS && opened != nullptr) {
        result.opened.reset(opened);
        result.key = opened;
        result.source = CurrentUserSource::ShellUser;
    }
    return result;
}

std::wstring GetProcessUserSid(HANDLE process) {
    if (process == nullptr) process = ::GetCurrentProcess();
    {
        // A null process means the calling process. The DACL is changed through a first token
        // handle, which closes at the end of this block. The TOKEN_QUERY open below is then
        // checked against the DACL as it stands afterwards.
        UniqueHandle dacToken;
        if (!::OpenProcessToken(process, READ_CONTROL | WRITE_DAC, dacToken.put())) return {};
        GrantTokenQueryToCaller(dacToken.get());
    }
    UniqueHandle token;
    if (!::OpenProcessToken(process, TOKEN_QUERY, token.put())) return {};
    DWORD bytes = 0;
    // A first call with no buffer must fail with ERROR_INSUFFICIENT_BUFFER and report a size;
    // anything else yields an empty SID.
    if (::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &bytes) ||
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0)
        return {};
    HeapBlock buffer(bytes);
    if (!buffer || !::GetTokenInformation(token.get(), TokenUser, buffer.get(), bytes, &bytes))
        return {};
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(buffer.as<TOKEN_USER>()->User.Sid, &text)) return {};
    // The string from ConvertSidToStringSidW is freed by owner after it is copied into the result.
    UniqueLocalMem owner(text);
    return std::wstring(text);
}

// Every failure returns silently. The DACL is read in self-relative form and the caller's user
// name is looked up. An allow entry for TOKEN_QUERY is merged in, and the descriptor is converted
// to absolute form, as SetSecurityDescriptorDacl needs, before it is written back.
void GrantTokenQueryToCaller(HANDLE token) {
    DWORD needed = 0;
    if (::GetKernelObjectSecurity(token, DACL_SECURITY_INFORMATION, nullptr, 0, &needed) ||
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return;
    HeapBlock descriptor(needed);
    if (!descriptor || !::GetKernelObjectSecurity(token, DACL_SECURITY_INFORMATION,
                                                  descriptor.get(), needed, &needed))
        return;
    BOOL present = FALSE, defaulted = FALSE;
    PACL oldDacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor.get(), &present, &oldDacl, &defaulted)) return;

    std::vector<wchar_t> user(1024, L'\0');
    DWORD userLength = static_cast<DWORD>(user.size());
    if (!::GetUserNameW(user.data(), &userLength)) return;

    // Already granted: nothing to add. Merging the same entry again would, on
    // some systems, append one more entry each time, and every current-user
    // read comes through here.
    if (present && oldDacl && DaclAllowsQuery(oldDacl, user.data())) return;

    EXPLICIT_ACCESSW access{};
    ::BuildExplicitAccessWithNameW(&access, user.data(), TOKEN_QUERY, GRANT_ACCESS, NO_INHERITANCE);
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    PACL merged = nullptr;
    // The merged ACL is allocated by SetEntriesInAclW and freed through mergedOwner on every
    // return after this point.
    if (::SetEntriesInAclW(1, &access, oldDacl, &merged) != ERROR_SUCCESS) return;
    UniqueLocalMem mergedOwner(merged);

    DWORD sdSize = 0, daclSize = 0, saclSize = 0, ownerSize = 0, groupSize = 0;
    // This is a size probe: the call must fail with ERROR_INSUFFICIENT_BUFFER to report the five
    // sizes.
    if (::MakeAbsoluteSD(descriptor.get(), nullptr, &sdSize, nullptr, &daclSize, nullptr, &saclSize,
                         nullptr, &ownerSize, nullptr, &groupSize) ||
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return;
    // HeapBlock zero-fills; a size of 0 still gets a (small) block, which
    // MakeAbsoluteSD leaves alone.
    HeapBlock absolute(sdSize ? sdSize : 1), dacl(daclSize ? daclSize : 1),
        sacl(saclSize ? saclSize : 1), owner(ownerSize ? ownerSize : 1),
        group(groupSize ? groupSize : 1);
    if (!absolute || !dacl || !sacl || !owner || !group) return;
    // The absolute descriptor points into the dacl, sacl, owner and group blocks, which stay alive
    // until the function returns.
    if (!::MakeAbsoluteSD(descriptor.get(), absolute.get(), &sdSize, dacl.as<ACL>(), &daclSize,
                          sacl.as<ACL>(), &saclSize, owner.get(), &ownerSize, group.get(),
                          &groupSize))
        return;
    // The merged list replaces the DACL in the absolute copy, with the present and defaulted flags
    // read from the original.
    if (!::SetSecurityDescriptorDacl(absolute.get(), present, merged, defaulted)) return;
    ::SetKernelObjectSecurity(token, DACL_SECURITY_INFORMATION, absolute.get());
}

// Returns the previous reader so a test can put it back.
ProcessSidReader SetProcessSidReaderForTest(ProcessSidReader reader) {
    return g_sidReader.exchange(reader);
}

}  // namespace registry

namespace {

// The root a value operation works on: the converted key, and for the current
// user the shell user's registry where that applies.
struct ValueRoot {
    // Holds the shell user's key, when one is opened, for as long as the operation runs; key may
    // point into it.
    registry::CurrentUserRoot currentUser;
    HKEY key;
    // For the current user, key becomes whatever GetCurrentUserRootKey chose. Other roots use the
    // converted key directly.
    explicit ValueRoot(int32_t root) : key(registry::ConvertConfigInfRootKeyToHKEY(root)) {
        if (key == HKEY_CURRENT_USER) {
            currentUser = registry::GetCurrentUserRootKey();
            key = currentUser.key;
        }
    }
};

std::wstring Tag(const wchar_t* operation) {
    return std::wstring(L"Device::Config::CConfigInfRegistry::") + operation;
}

// True when the write must go to the redirect store; logs why.
bool MustRedirect(int32_t root, const wchar_t* operation) {
    if (registry::IsDirectWriteAllowed(root)) return false;
    WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__, Tag(operation).c_str(),
             L"You can only write to HKEY_CURRENT_USER, Can not write to %sRedirect the call to "
             L"VESKAcess. The data is persisted.",
             RootKeyName(root));
    return true;
}

// "" and "A" give "A"; "S" and "A" give "S\A".
std::wstring JoinPath(const std::wstring& subKey, const std::wstring& name) {
    return subKey.empty() ? name : subKey + L"\\" + name;
}

}  // namespace

// By default, redirected writes go to a CConfigInfFile constructed with kStoreRegistry.
CConfigInfRegistry::CConfigInfRegistry()
    : CConfigInfRegistry(std::make_unique<CConfigInfFile>(kStoreRegistry)) {}

// redirect_ is called without a null check on every redirected write, so it must not be null.
CConfigInfRegistry::CConfigInfRegistry(std::unique_ptr<CConfigInf> redirect)
    : redirect_(std::move(redirect)) {}

CConfigInfRegistry::~CConfigInfRegistry() = default;

// Reads and key listings never redirect. They use the converted root directly, not ValueRoot, so
// the current user here is the process's own.
bool CConfigInfRegistry::IsSubKeyExisted(int32_t root, const std::wstring& subKey) {
    UniqueRegKey key;
    return OpenRegistryKey(registry::ConvertConfigInfRootKeyToHKEY(root), subKey, KEY_QUERY_VALUE,
                           key.put()) == ERROR_SUCCESS;
}

ConfigResult CConfigInfRegistry::GetSubKeyList(int32_t root, const std::wstring& subKey,
                                               StringList& names) {
    return EnumRegistrySubKeys(registry::ConvertConfigInfRootKeyToHKEY(root), subKey, names)
               ? kConfigOk
               : kConfigListFailed;
}

ConfigResult CConfigInfRegistry::GetSubValueNameList(int32_t root, const std::wstring& subKey,
                                                     StringList& names) {
    return EnumRegistryValueNames(registry::ConvertConfigInfRootKeyToHKEY(root), subKey, names)
               ? kConfigOk
               : kConfigListFailed;
}

ConfigResult CConfigInfRegistry::CreateSubKey(int32_t root, const std::wstring& subKey,
                                              const std::wstring& name) {
    // The redirect decision comes first, and the store's result is returned unchanged.
    if (MustRedirect(root, L"CreateSubKey")) return redirect_->CreateSubKey(root, subKey, name);
    UniqueRegKey key;
    return CreateRegistryKey(registry::ConvertConfigInfRootKeyToHKEY(root), JoinPath(subKey, name),
                             KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS
               ? kConfigOk
               : kConfigKeyFailed;
}

ConfigResult CConfigInfRegistry::RemoveSubKey(int32_t root, const std::wstring& subKey,
                                              const std::wstring& name) {
    if (MustRedirect(root, L"RemoveSubKey")) return redirect_->RemoveSubKey(root, subKey, name);
    return DeleteRegistryKeyTree(registry::ConvertConfigInfRootKeyToHKEY(root), subKey, name)
               ? kConfigOk
               : kConfigKeyFailed;
}

ConfigResult CConfigInfRegistry::RemoveValue(int32_t root, const std::wstring& subKey,
                                             const std::wstring& valueName) {
    if (MustRedirect(root, L"RemoveValue")) return redirect_->RemoveValue(root, subKey, valueName);
    return DeleteRegistryValue(registry::ConvertConfigInfRootKeyToHKEY(root), subKey, valueName)
               ? kConfigOk
               : kConfigKeyFailed;
}

ConfigResult CConfigInfRegistry::SetIntValue(int32_t root, const std::wstring& subKey,
                                             const std::wstring& valueName, int32_t value) {
    if (MustRedirect(root, L"SetIntValue"))
        return redirect_->SetIntValue(root, subKey, valueName, value);
    const ValueRoot target(root);
    // The cast keeps the bit pattern: -1 is stored as 0xFFFFFFFF, and GetIntValue turns it back
    // into -1.
    return WriteRegistryDword(target.key, subKey, valueName, static_cast<uint32_t>(value))
               ? kConfigOk
               : kConfigWriteFailed;
}

ConfigResult CConfigInfRegistry::GetIntValue(int32_t root, const std::wstring& subKey,
                                             const std::wstring& valueName, int32_t& value) {
    const ValueRoot target(root);
    uint32_t read = 0;
    // On a failed read, the caller's value is left unchanged.
    if (!ReadRegistryDword(target.key, subKey, valueName, read)) return kConfigValueMissing;
    value = static_cast<int32_t>(read);
    return kConfigOk;
}

ConfigResult CConfigInfRegistry::SetStringValue(int32_t root, const std::wstring& subKey,
                                                const std::wstring& valueName,
                                                const std::wstring& value) {
    if (MustRedirect(root, L"SetStringValue"))
        return redirect_->SetStringValue(root, subKey, valueName, value);
    const ValueRoot target(root);
    return WriteRegistryString(target.key, subKey, valueName, value) ? kConfigOk
                                                                     : kConfigWriteFailed;
}

ConfigResult CConfigInfRegistry::GetStringValue(int32_t root, const std::wstring& subKey,
                                                const std::wstring& valueName,
                                                std::wstring& value) {
    const ValueRoot target(root);
    // Reading into a local keeps the caller's string unchanged when the read fails.
    std::wstring read;
    if (!ReadRegistryString(target.key, subKey, valueName, read)) return kConfigValueMissing;
    value = std::move(read);
    return kConfigOk;
}

ConfigResult CConfigInfRegistry::SetBinaryValue(int32_t root, const std::wstring& subKey,
                                                const std::wstring& valueName,
                                                const ByteList& value) {
    if (MustRedirect(root, L"SetBinaryValue"))
        return redirect_->SetBinaryValue(root, subKey, valueName, value);
    const ValueRoot target(root);
    return WriteRegistryBinary(target.key, subKey, valueName, value) ? kConfigOk
                                                                     : kConfigWriteFailed;
}

ConfigResult CConfigInfRegistry::GetBinaryValue(int32_t root, const std::wstring& subKey,
                                                const std::wstring& valueName, ByteList& value) {
    const ValueRoot target(root);
    ByteList read;
    if (!ReadRegistryBinary(target.key, subKey, valueName, read)) return kConfigValueMissing;
    value = std::move(read);
    return kConfigOk;
}

ConfigResult CConfigInfRegistry::SetMultiStringValue(int32_t root, const std::wstring& subKey,
                                                     const std::wstring& valueName,
                                                     const StringList& value) {
    if (MustRedirect(root, L"SetMultiStringValue"))
        return redirect_->SetMultiStringValue(root, subKey, valueName, value);
    const ValueRoot target(root);
    return WriteRegistryMultiString(target.key, subKey, valueName, value) ? kConfigOk
                                                                          : kConfigWriteFailed;
}

ConfigResult CConfigInfRegistry::GetMultiStringValue(int32_t root, const std::wstring& subKey,
                                                     const std::wstring& valueName,
                                                     StringList& value) {
    const ValueRoot target(root);
    StringList read;
    if (!ReadRegistryMultiString(target.key, subKey, valueName, read)) return kConfigValueMissing;
    value = std::move(read);
    return kConfigOk;
}

}  // namespace Device::Config
