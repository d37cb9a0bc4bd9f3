#pragma once
// The settings an administrator may set, as the report and `watch` go through
// them: one description per setting. SettingsToReport is the one place the
// list comes from; a manifest reader can take its place without the callers
// changing. Plain C++.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kwpolicy {

enum class SettingType { kBoolean, kDecimal, kEnum, kText };

struct SettingChoice {
    int64_t value = 0;
    std::wstring label;
};

struct SettingDescription {
    std::wstring id;  // a machine policy's identifier, or the value name of a library setting
    std::wstring category;
    std::wstring key;  // below the configuration root
    std::wstring valueName;
    SettingType type = SettingType::kDecimal;
    int64_t min = 0;  // boolean, decimal: the values that make sense
    int64_t max = 0;
    std::vector<SettingChoice> choices;  // enum
    std::wstring defaultValue;           // text form: a number, or the text itself
    std::wstring displayName;
    std::wstring explain;
    // True: a policy answered through the policy stub (Lookout, machine
    // policy, default); false: a library setting read from its value.
    bool machinePolicy = false;
};

// A policy a caller names on the command line: "TYPE:ID[=DEFAULT]", TYPE one
// of bool, ulong, string; without a default, false, 0 or the empty text.
struct NamedPolicy {
    std::wstring type;  // "bool", "ulong" or "string"
    std::wstring id;
    std::wstring defaultText;
};
// The policy the text names, or the reason it names none (in `problem`).
std::optional<NamedPolicy> ParseNamedPolicy(const std::wstring& text, std::wstring& problem);

// The library's own settings, then one machine policy per named policy.
std::vector<SettingDescription> SettingsToReport(const std::vector<NamedPolicy>& policies);

// The policy type of a machine-policy description ("bool", "ulong", "string").
std::wstring PolicyTypeOf(const SettingDescription& setting);

// "1 to 4", "0 or 1", "one of 0 (off), 1 (on)", or empty when any value goes.
std::wstring RangeText(const SettingDescription& setting);
// Whether a number is one the setting allows.
bool NumberInRange(const SettingDescription& setting, int64_t value);

}  // namespace kwpolicy
