/*
 * Declares the kind-bound store: the kind given at construction is its only state,
 * GetConfigInfType reports it, and every other override forwards one request that carries it as
 * the store kind.
 */
#pragma once
// The store whose data the vault service keeps. Kind 0 receives the registry
// store's redirected machine-wide writes; kinds 1 and 2 are the service's own
// stores. Every operation is one configuration request to the service; the
// store reads and writes nothing itself and keeps no state but its kind.
#include "core/config_inf.h"

namespace Device::Config {

class CConfigInfFile : public CConfigInfStore {
  public:
    // explicit keeps a bare integer from converting into a store; the kind is not checked here, so
    // any value is sent as given.
    explicit CConfigInfFile(int32_t kind) : kind_(kind) {}

    int32_t GetConfigInfType() override { return kind_; }
    // Answers false for every non-zero result, not only for a missing key.
    bool IsSubKeyExisted(int32_t root, const std::wstring& subKey) override;
    // The two list reads append to names, so pass an empty list to receive only the service's
    // names.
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
    // The value reads leave their output untouched unless the result is 0.
    ConfigResult GetIntValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName, int32_t& value) override;
    ConfigResult SetStringValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, const std::wstring& value) override;
    ConfigResult GetStringValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, std::wstring& value) override;
    // An empty value is sent and stored as an empty binary value, not refused.
    ConfigResult SetBinaryValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, const ByteList& value) override;
    ConfigResult GetBinaryValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, ByteList& value) override;
    ConfigResult SetMultiStringValue(int32_t root, const std::wstring& subKey,
                                     const std::wstring& valueName,
                                     const StringList& value) override;
    // Unlike the two list reads, this replaces value on success instead of appending to it.
    ConfigResult GetMultiStringValue(int32_t root, const std::wstring& subKey,
                                     const std::wstring& valueName, StringList& value) override;

  private:
    // Set only by the constructor; the shown methods only read it, passing it as every request's
    // store kind.
    int32_t kind_;
};

}  // namespace Device::Config
