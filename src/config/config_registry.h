#pragma once
// The store that keeps configuration in the Windows registry. Reads always go
// to the registry; machine-wide writes from an ordinary process are handed to
// the redirect store (the vault service), which makes the change for it.
#include "config/config_inf.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <memory>
#include <string>

namespace Device::Config {

class CConfigInfRegistry : public CConfigInfStore {
  public:
    // The redirect store is a vault-service store of kind 0.
    CConfigInfRegistry();
    // Same, with the given redirect store (tests observe what reaches it).
    explicit CConfigInfRegistry(std::unique_ptr<CConfigInf> redirect);
    ~CConfigInfRegistry() override;

    int32_t GetConfigInfType() override { return kStoreRegistry; }
    bool IsSubKeyExisted(int32_t root, const std::wstring& subKey) override;
    ConfigResult GetSubKeyList(int32_t root, const std::wstring& subKey,
                               StringList& names) override;
    ConfigResult GetSubValueNameList(int32_t root, const std::wstring& subKey,
                                     StringList& names) override;
    ConfigResult CreateSubKey(int32_t root, const std::wstring& subKey,
                              const std::wstring& name) override;
    ConfigResult RemoveSubKey(int32_t root, const std::wstring& subKey,
                              const std::wstring& name) override;
    ConfigResult RemoveValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName) override;
    ConfigResult SetIntValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName, int32_t value) override;
    ConfigResult GetIntValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName, int32_t& value) override;
    ConfigResult SetStringValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, const std::wstring& value) override;
    ConfigResult GetStringValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, std::wstring& value) override;
    ConfigResult SetBinaryValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, const ByteList& value) override;
    ConfigResult GetBinaryValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, ByteList& value) override;
    ConfigResult SetMultiStringValue(int32_t root, const std::wstring& subKey,
                                     const std::wstring& valueName,
                                     const StringList& value) override;
    ConfigResult GetMultiStringValue(int32_t root, const std::wstring& subKey,
                                     const std::wstring& valueName, StringList& value) override;

  private:
    std::unique_ptr<CConfigInf> redirect_;
};

// The pieces behind the store, reachable for tests and for other parts of the
// configuration layer.
namespace registry {

// 1 gives HKEY_CURRENT_USER, 0 HKEY_LOCAL_MACHINE; anything else logs and
// falls back to HKEY_LOCAL_MACHINE.
HKEY ConvertConfigInfRootKeyToHKEY(int32_t root);

// Root 1 always; otherwise whether the host executable is one of the five
// privileged processes, decided at the first call and kept for the process.
bool IsDirectWriteAllowed(int32_t root);
// The name rule itself (case-insensitive).
bool IsPrivilegedExecutableName(const std::wstring& baseName);

// Which current-user root a value operation ended up with.
enum class CurrentUserSource {
    Predefined,  // HKEY_CURRENT_USER of the host (same user as the shell, or no shell)
    LuspEvent,   // "Local\LUSPEnabled" exists: the host's own HKEY_CURRENT_USER
    ShellUser,   // the shell user's registry, opened while impersonating it
};
struct CurrentUserRoot {
    platform::UniqueRegKey opened;  // set only for ShellUser; closed with this object
    HKEY key = HKEY_CURRENT_USER;
    CurrentUserSource source = CurrentUserSource::Predefined;
};
CurrentUserRoot GetCurrentUserRootKey();

// The first process named "explorer" or "explorer.exe" (any case), opened with
// full access; none when it does not open.
platform::UniqueHandle FindShellProcess();
// Whether the host runs as the shell's user; hands the shell process out.
bool IsSameUserAsShell(platform::UniqueHandle& shell);
// The process's user SID as text ("S-1-5-..."); the host when `process` is
// null; empty on any failure.
std::wstring GetProcessUserSid(HANDLE process = nullptr);
// Adds an entry to the token's DACL that lets the calling account query it.
// Failures end it silently.
void GrantTokenQueryToCaller(HANDLE token);

// Seam: Wine runs every process under the one account of the prefix, so a
// shell that belongs to another user can only be shown by replacing how a
// process's user is read. Returns the previous reader; null restores the real one.
using ProcessSidReader = std::wstring (*)(HANDLE process);
ProcessSidReader SetProcessSidReaderForTest(ProcessSidReader reader);

}  // namespace registry
}  // namespace Device::Config
