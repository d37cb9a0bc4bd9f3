/*
 * Declares the final CConfigInfStore for the machine registry, with one override per configuration
 * operation, each taking a root number and a subkey path. Existence answers with bool and every
 * other operation with a ConfigResult. The getters and listings hand their data back through
 * reference out-parameters.
 */
#pragma once
// The store of kind 0 as the service acts on it: the machine-wide registry,
// written directly (the service runs with machine rights, so nothing is
// redirected). The request handler lets only HKLM at or below the
// configuration root through; every other root number acts on HKLM too.
#include "core/config_inf.h"

namespace veskaccess {

// final: no further class can derive from it and override these calls.
class CMachineRegistryStore final : public Device::Config::CConfigInfStore {
  public:
    using ConfigResult = Device::Config::ConfigResult;
    using ByteList = Device::Config::ByteList;
    using StringList = Device::Config::StringList;

    // Reports the registry store kind as a constant; no registry access is involved.
    int32_t GetConfigInfType() override { return Device::Config::kStoreRegistry; }
    bool IsSubKeyExisted(int32_t root, const std::wstring& subKey) override;
    // Besides the usual ConfigResult codes, both listings can return kVaultReplyTooLarge, cast to
    // ConfigResult, when the reply would pass the list limit.
    ConfigResult GetSubKeyList(int32_t root, const std::wstring& subKey,
                               StringList& names) override;
    ConfigResult GetSubValueNameList(int32_t root, const std::wstring& subKey,
                                     StringList& names) override;
    ConfigResult CreateSubKey(int32_t root, const std::wstring& subKey,
                              const std::wstring& name) override;
    // Takes the parent path and the name of the key to remove as separate arguments.
    ConfigResult RemoveSubKey(int32_t root, const std::wstring& subKey,
                              const std::wstring& name) override;
    ConfigResult RemoveValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName) override;
    // Setters take their value by value or const reference; each getter below fills a reference
    // instead.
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
};

}  // namespace veskaccess
