#pragma once
// The abstract configuration store. A value is addressed like a registry value:
// root key, backslash-separated sub key path below it (empty: the root itself),
// value name. Plain C++: no platform headers here.
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace Device::Config {

// First argument of every store operation.
enum ConfigInfRootKey : int32_t {
    HKEY_LOCAL_MACHINE_ROOT = 0,
    HKEY_CURRENT_USER_ROOT = 1,
};

// "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER" or "Undefined_Config_Inf_Root_Key".
const wchar_t* RootKeyName(int32_t root) noexcept;

// Store result codes; callers test only zero versus non-zero.
using ConfigResult = uint32_t;
inline constexpr ConfigResult kConfigOk = 0;
inline constexpr ConfigResult kConfigKeyFailed = 0x22001001;      // create/remove key, remove value
inline constexpr ConfigResult kConfigWriteFailed = 0x22001002;    // set value; INI: unsupported
inline constexpr ConfigResult kConfigEmptyData = 0x22001003;      // INI: empty bytes or list
inline constexpr ConfigResult kConfigListFailed = 0x22001005;     // list names; INI: value absent
inline constexpr ConfigResult kConfigValueMissing = 0x22001006;   // absent or other type
inline constexpr ConfigResult kConfigUnknownPrefix = 0x22001007;  // text without type prefix

// Store kinds, also the index into the store table.
enum ConfigInfType : int32_t {
    kStoreRegistry = 0,
    kStoreVault1 = 1,
    kStoreVault2 = 2,
    kStoreIni = 3,
};

using StringList = std::vector<std::wstring>;
using ByteList = std::vector<uint8_t>;

// Slot order matters to every store; keep it as it is.
class CConfigInf {
  public:
    virtual ~CConfigInf() = default;
    virtual int32_t GetConfigInfType() = 0;
    virtual bool IsSubKeyExisted(int32_t root, const std::wstring& subKey) = 0;
    virtual ConfigResult GetSubKeyList(int32_t root, const std::wstring& subKey,
                                       StringList& names) = 0;
    virtual ConfigResult GetSubValueNameList(int32_t root, const std::wstring& subKey,
                                             StringList& names) = 0;
    virtual ConfigResult CreateSubKey(int32_t root, const std::wstring& subKey,
                                      const std::wstring& name) = 0;
    virtual ConfigResult RemoveSubKey(int32_t root, const std::wstring& subKey,
                                      const std::wstring& name) = 0;
    virtual ConfigResult RemoveValue(int32_t root, const std::wstring& subKey,
                                     const std::wstring& valueName) = 0;
    virtual ConfigResult SetIntValue(int32_t root, const std::wstring& subKey,
                                     const std::wstring& valueName, int32_t value) = 0;
    virtual ConfigResult GetIntValue(int32_t root, const std::wstring& subKey,
                                     const std::wstring& valueName, int32_t& value) = 0;
    virtual ConfigResult SetStringValue(int32_t root, const std::wstring& subKey,
                                        const std::wstring& valueName,
                                        const std::wstring& value) = 0;
    virtual ConfigResult GetStringValue(int32_t root, const std::wstring& subKey,
                                        const std::wstring& valueName, std::wstring& value) = 0;
    virtual ConfigResult SetBinaryValue(int32_t root, const std::wstring& subKey,
                                        const std::wstring& valueName, const ByteList& value) = 0;
    virtual ConfigResult GetBinaryValue(int32_t root, const std::wstring& subKey,
                                        const std::wstring& valueName, ByteList& value) = 0;
    virtual ConfigResult SetMultiStringValue(int32_t root, const std::wstring& subKey,
                                             const std::wstring& valueName,
                                             const StringList& value) = 0;
    virtual ConfigResult GetMultiStringValue(int32_t root, const std::wstring& subKey,
                                             const std::wstring& valueName, StringList& value) = 0;
    virtual ConfigResult SetBoolValue(int32_t root, const std::wstring& subKey,
                                      const std::wstring& valueName, bool value) = 0;
    virtual ConfigResult GetBoolValue(int32_t root, const std::wstring& subKey,
                                      const std::wstring& valueName, bool& value) = 0;
    virtual ConfigResult SetULongValue(int32_t root, const std::wstring& subKey,
                                       const std::wstring& valueName, uint32_t value) = 0;
    virtual ConfigResult GetULongValue(int32_t root, const std::wstring& subKey,
                                       const std::wstring& valueName, uint32_t& value) = 0;
};

// Slots 16 to 19 for every store, on top of the store's own integer operations.
template <class Base>
class CConfigInfIntAdapters : public Base {
  public:
    using Base::Base;
    ConfigResult SetBoolValue(int32_t root, const std::wstring& subKey,
                              const std::wstring& valueName, bool value) final {
        return this->SetIntValue(root, subKey, valueName, value ? 1 : 0);
    }
    ConfigResult GetBoolValue(int32_t root, const std::wstring& subKey,
                              const std::wstring& valueName, bool& value) final {
        int32_t raw = 0;
        const ConfigResult r = this->GetIntValue(root, subKey, valueName, raw);
        if (r == kConfigOk) value = raw != 0;
        return r;
    }
    ConfigResult SetULongValue(int32_t root, const std::wstring& subKey,
                               const std::wstring& valueName, uint32_t value) final {
        return this->SetIntValue(root, subKey, valueName, static_cast<int32_t>(value));
    }
    ConfigResult GetULongValue(int32_t root, const std::wstring& subKey,
                               const std::wstring& valueName, uint32_t& value) final {
        int32_t raw = 0;
        const ConfigResult r = this->GetIntValue(root, subKey, valueName, raw);
        if (r == kConfigOk) value = static_cast<uint32_t>(raw);
        return r;
    }
};

// What a concrete store derives from.
using CConfigInfStore = CConfigInfIntAdapters<CConfigInf>;

// The body of a store operation: running out of memory (or a mutex or thread
// the runtime cannot set up) ends it with `failure`, the store's result for
// that operation, so that a store answers with a result on every path instead
// of raising.
template <class Result, class Body>
Result StoreBoundary(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return failure;
    } catch (const std::length_error&) {
        return failure;
    } catch (const std::system_error&) {
        return failure;
    }
}

}  // namespace Device::Config
