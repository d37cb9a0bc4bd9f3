#pragma once
// The store that keeps configuration in the Windows registry. Reads always go
// to the registry; machine-wide writes from an ordinary process are handed to
// the redirect store (the vault service), which makes the change for it.
#include "core/config_inf.h"
#include "core/privileged_names.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <memory>
#include <string>

namespace Device::Config {

class CConfigInfRegistry : public CConfigInfStore {
  public:
    // Machine-wide writes of an ordinary process go to `redirect` (the
    // vault-service store of kind 0 in the library; tests observe what
    // reaches it).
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

}  // namespace registry
}  // namespace Device::Config
