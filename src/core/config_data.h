#pragma once
// Typed configuration values and their text forms ("Int:42", "String:abc",
// "Binary:1 0 255", "MultiString:a#*#b"). The INI store keeps every value as
// such a text. Plain C++: no platform headers here.
#include "core/config_inf.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Device::Config {

enum ConfigInfDataType : int32_t {
    kConfigInfBinary = 0,
    kConfigInfInt = 1,
    kConfigInfString = 2,
    kConfigInfMultiString = 3,
    kConfigInfUnknown = 4,  // only produced by DetectConfigInfDataType
};

// Slot order matters: destructor, Clone, ToString, GetDataType.
class CConfigInfData {
  public:
    virtual ~CConfigInfData() = default;
    // A new object of the same class holding a copy of the value.
    virtual std::unique_ptr<CConfigInfData> Clone() const = 0;
    // Prefix followed directly by the value; nothing is escaped.
    virtual std::wstring ToString() const = 0;
    virtual ConfigInfDataType GetDataType() const = 0;
};

class CConfigInfBinaryData final : public CConfigInfData {
  public:
    explicit CConfigInfBinaryData(ByteList value) : value_(std::move(value)) {}
    std::unique_ptr<CConfigInfData> Clone() const override;
    std::wstring ToString() const override;  // "Binary:1 0 255"; no bytes: "Binary:"
    ConfigInfDataType GetDataType() const override { return kConfigInfBinary; }
    const ByteList& GetValue() const noexcept { return value_; }

  private:
    ByteList value_;
};

class CConfigInfIntData final : public CConfigInfData {
  public:
    explicit CConfigInfIntData(int32_t value) noexcept : value_(value) {}
    std::unique_ptr<CConfigInfData> Clone() const override;
    std::wstring ToString() const override;  // "Int:-7"
    ConfigInfDataType GetDataType() const override { return kConfigInfInt; }
    int32_t GetValue() const noexcept { return value_; }

  private:
    int32_t value_;
};

class CConfigInfStringData final : public CConfigInfData {
  public:
    explicit CConfigInfStringData(std::wstring value) : value_(std::move(value)) {}
    std::unique_ptr<CConfigInfData> Clone() const override;
    std::wstring ToString() const override;  // "String:" + the string unchanged
    ConfigInfDataType GetDataType() const override { return kConfigInfString; }
    const std::wstring& GetValue() const noexcept { return value_; }

  private:
    std::wstring value_;
};

class CConfigInfMultiStringData final : public CConfigInfData {
  public:
    explicit CConfigInfMultiStringData(StringList value) : value_(std::move(value)) {}
    std::unique_ptr<CConfigInfData> Clone() const override;
    // "MultiString:a#*#b". An element containing "#*#" or an empty list does
    // not survive a round trip: parsing always splits and yields one element
    // at least.
    std::wstring ToString() const override;
    ConfigInfDataType GetDataType() const override { return kConfigInfMultiString; }
    const StringList& GetValue() const noexcept { return value_; }

  private:
    StringList value_;
};

// The type whose prefix the text starts with (exact, case-sensitive), or
// kConfigInfUnknown.
ConfigInfDataType DetectConfigInfDataType(const std::wstring& text);

// Resets `value`, then builds the value the text describes. Returns kConfigOk,
// or kConfigUnknownPrefix with `value` left null. Numbers are read the way a
// standard stream extracts decimal integers: leading white space skipped,
// optional sign, reading stops at the first character that cannot continue.
ConfigResult ParseConfigInfData(const std::wstring& text, std::unique_ptr<CConfigInfData>& value);

}  // namespace Device::Config
