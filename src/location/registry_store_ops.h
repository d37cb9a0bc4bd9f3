#pragma once
// The registry primitives with a configuration store's answers: each acts on
// `root` (already converted from the store's root number) and returns
// kConfigOk or the failure code a store reports for that operation. The
// library's registry store and the vault service's machine-wide store both
// act through these, so the two answer alike.
#include "core/config_inf.h"
#include "platform/win.h"

#include <cstdint>
#include <string>

namespace Device::Config::registry_ops {

bool KeyExists(HKEY root, const std::wstring& subKey);
ConfigResult ListSubKeys(HKEY root, const std::wstring& subKey, StringList& names);
ConfigResult ListValueNames(HKEY root, const std::wstring& subKey, StringList& names);
// Creates subKey\name with any missing parents.
ConfigResult CreateKey(HKEY root, const std::wstring& subKey, const std::wstring& name);
ConfigResult RemoveKeyTree(HKEY root, const std::wstring& subKey, const std::wstring& name);
ConfigResult RemoveValue(HKEY root, const std::wstring& subKey, const std::wstring& name);

// Writes answer kConfigWriteFailed on failure; reads kConfigValueMissing and
// leave `value` untouched.
ConfigResult SetInt(HKEY root, const std::wstring& subKey, const std::wstring& name, int32_t value);
ConfigResult GetInt(HKEY root, const std::wstring& subKey, const std::wstring& name,
                    int32_t& value);
ConfigResult SetString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                       const std::wstring& value);
ConfigResult GetString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                       std::wstring& value);
ConfigResult SetBinary(HKEY root, const std::wstring& subKey, const std::wstring& name,
                       const ByteList& value);
ConfigResult GetBinary(HKEY root, const std::wstring& subKey, const std::wstring& name,
                       ByteList& value);
ConfigResult SetMultiString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                            const StringList& value);
ConfigResult GetMultiString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                            StringList& value);

}  // namespace Device::Config::registry_ops
