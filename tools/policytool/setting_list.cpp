/*
 * Builds the list of settings the report covers: a fixed set of library settings, then the machine
 * policies named on the command line as TYPE:ID[=DEFAULT]. It also gives each setting's policy
 * type, its range as text and a range check. Boolean defaults are kept as "1"/"0" so they parse as
 * numbers, and ReadPolicySetting turns them back into "true"/"false" for the query.
 */
#include "setting_list.h"

#include "core/policy_rules.h"

#include <cwchar>

namespace kwpolicy {

namespace {

// Key paths relative to the configuration root, joined to it by the readers.
constexpr wchar_t kDeploymentOptions[] = L"DeploymentOptions";
constexpr wchar_t kTemp[] = L"Temp";
constexpr wchar_t kPipeOptions[] = L"VESKAccess\\VESKAccessDeploymentOptions";

// A library setting's id and its registry value name are the same text.
SettingDescription Library(const wchar_t* category, const wchar_t* key, const wchar_t* name,
                           SettingType type, int64_t min, int64_t max, const wchar_t* defaultValue,
                           const wchar_t* displayName, const wchar_t* explain) {
    SettingDescription s;
    s.id = name;
    s.category = category;
    s.key = key;
    s.valueName = name;
    s.type = type;
    s.min = min;
    s.max = max;
    s.defaultValue = defaultValue;
    s.displayName = displayName;
    s.explain = explain;
    return s;
}

// The library's settings with what the library does with each value. The
// ranges are what makes sense to the readers: a log level beyond 4 or a file
// count below 1 is read without complaint and then misbehaves quietly (no
// line ever filtered, every log file pruned), so the report points them out.
std::vector<SettingDescription> LibrarySettings() {
    using T = SettingType;
    return {
        Library(L"Policy", kTemp, L"MachinePolicyOverrideEnabled", T::kBoolean, 0, 1, L"0",
                L"Machine policy override switch",
                L"On: the machine policy in DeploymentOptions takes precedence over the policy "
                L"Lookout resolves. Read at every query."),
        Library(L"Configuration stores", kTemp, L"FullRegistryEnabled", T::kBoolean, 0, 1, L"1",
                L"Registry for every store kind",
                L"On (or missing): store kinds 1 and 3 use the registry. Off: the vault "
                L"service's stores while it runs, the INI store otherwise. Read once per process."),
        Library(L"Logging", kDeploymentOptions, L"LogLevel", T::kDecimal, 1, 4, L"1", L"Log level",
                L"Highest level written: 1 errors, 2 failed steps, 3 results, 4 tracing."),
        Library(L"Logging", kDeploymentOptions, L"LogFileSize", T::kDecimal, 1, 2097151, L"1024",
                L"Log file size (KiB)", L"A log file larger than this is rotated."),
        Library(L"Logging", kDeploymentOptions, L"LogFileCount", T::kDecimal, 1, 1000, L"10",
                L"Log files kept",
                L"Files kept per component, the current one included; below 1 every file goes "
                L"at the next rotation."),
        Library(L"Logging", kDeploymentOptions, L"LogObfuscationEnabled", T::kBoolean, 0, 1, L"0",
                L"Scrambled log files",
                L"1: log files are written scrambled (.enl); any other value: plain (.log)."),
        Library(L"Logging", kDeploymentOptions, L"LogSyncEnabled", T::kBoolean, 0, 1, L"1",
                L"Logging on", L"1: log lines are written; any other value: nothing is written."),
        Library(L"Logging", kDeploymentOptions, L"WindowsEventLogEnabled", T::kDecimal, 0, 4, L"0",
                L"Event log level",
                L"0: nothing goes to the Windows event log; otherwise the highest level "
                L"reported there."),
        Library(L"Vault service", kPipeOptions, L"NamedPipeTimeOutSecs", T::kDecimal, 10, 3600,
                L"10", L"Vault service connection attempts",
                L"Attempts to reach the vault service's pipe, about a second each while it is "
                L"busy; below 10 the library uses 10."),
    };
}

}  // namespace

// The id runs from the colon to the first '=' after it, and anything after that '=' is the
// default. "ulong:kw_lock_timeout=060" gives type ulong, id kw_lock_timeout and default "60";
// "bool:x" gives default false; "string:x=" gives an empty default.
std::optional<NamedPolicy> ParseNamedPolicy(const std::wstring& text, std::wstring& problem) {
    const size_t colon = text.find(L':');
    if (colon == std::wstring::npos) {
        problem = L"'" + text + L"' is not TYPE:ID[=DEFAULT] (e.g. ulong:kw_lock_timeout=60)";
        return std::nullopt;
    }
    NamedPolicy named;
    named.type = text.substr(0, colon);
    const size_t equals = text.find(L'=', colon + 1);
    // For "ulong:a=5", colon is 5 and equals is 7, so the length 7 - 5 - 1 = 1 gives "a".
    named.id = text.substr(colon + 1,
                           equals == std::wstring::npos ? std::wstring::npos : equals - colon - 1);
    if (named.type != L"bool" && named.type != L"ulong" && named.type != L"string") {
        problem = L"unknown type '" + named.type + L"' in '" + text + L"' (bool, ulong or string)";
        return std::nullopt;
    }
    if (named.id.empty()) {
        problem = L"no policy id in '" + text + L"'";
        return std::nullopt;
    }
    if (equals != std::wstring::npos) {
        named.defaultText = text.substr(equals + 1);
    } else {
        named.defaultText = named.type == L"bool" ? L"false" : named.type == L"ulong" ? L"0" : L"";
    }
    if (named.type == L"bool" && named.defaultText != L"true" && named.defaultText != L"false") {
        problem = L"'" + named.defaultText + L"' is not true or false";
        return std::nullopt;
    }
    if (named.type == L"ulong") {
        wchar_t* end = nullptr;
        const unsigned long long v = std::wcstoull(named.defaultText.c_str(), &end, 10);
        // A leading '-' is refused on its own because wcstoull accepts a minus sign and wraps the
        // value. The end check refuses trailing text, and the bound keeps the value within 32
        // bits.
        if (named.defaultText.empty() || named.defaultText[0] == L'-' || *end != L'\0' ||
            v > 0xFFFFFFFFull) {
            problem = L"'" + named.defaultText + L"' is not an unsigned 32-bit number";
            return std::nullopt;
        }
        // The default is rewritten in canonical form, so "007" becomes "7" and later compares
        // equal to a queried "7".
        named.defaultText = std::to_wstring(v);
    }
    return named;
}

// The library settings come first, then the policies in the order given. Duplicate ids are not
// merged, so each one gets its own row.
std::vector<SettingDescription> SettingsToReport(const std::vector<NamedPolicy>& policies) {
    std::vector<SettingDescription> list = LibrarySettings();
    for (const NamedPolicy& p : policies) {
        SettingDescription s;
        s.id = p.id;
        s.category = L"Machine policies";
        s.key = kDeploymentOptions;
        // An identifier too short for a value name has no machine value.
        s.valueName = policy::MachinePolicyValueName(p.id).value_or(L"");
        s.type = p.type == L"bool"    ? SettingType::kBoolean
                 : p.type == L"ulong" ? SettingType::kDecimal
                                      : SettingType::kText;
        s.min = 0;
        // Bool ranges are 0 to 1, and ulong ranges cover the full unsigned 32-bit span. Text
        // settings get the same bounds, but RangeText and the readers do not use them.
        s.max = p.type == L"bool" ? 1 : 0xFFFFFFFFll;
        s.defaultValue =
            p.type == L"bool" ? (p.defaultText == L"true" ? L"1" : L"0") : p.defaultText;
        s.displayName = p.id;
        s.explain = L"Policy answered through ZOZAD.PolicyProvider.";
        s.machinePolicy = true;
        list.push_back(std::move(s));
    }
    return list;
}

// Every type other than boolean and text, enum included, is queried as ulong.
std::wstring PolicyTypeOf(const SettingDescription& setting) {
    switch (setting.type) {
        case SettingType::kBoolean:
            return L"bool";
        case SettingType::kText:
            return L"string";
        default:
            return L"ulong";
    }
}

// Text settings have no range and give an empty string. LogLevel gives "1 to 4", and a boolean
// gives "0 or 1".
std::wstring RangeText(const SettingDescription& setting) {
    switch (setting.type) {
        case SettingType::kText:
            return {};
        case SettingType::kEnum: {
            std::wstring text = L"one of ";
            for (size_t i = 0; i < setting.choices.size(); ++i) {
                if (i) text += L", ";
                text += std::to_wstring(setting.choices[i].value) + L" (" +
                        setting.choices[i].label + L")";
            }
            return text;
        }
        case SettingType::kBoolean:
            return std::to_wstring(setting.min) + L" or " + std::to_wstring(setting.max);
        default:
            return std::to_wstring(setting.min) + L" to " + std::to_wstring(setting.max);
    }
}

// An enum accepts only an exact match with one of its choices, ignores min and max, and with no
// choices accepts nothing. Every other type accepts its inclusive min to max.
bool NumberInRange(const SettingDescription& setting, int64_t value) {
    if (setting.type == SettingType::kEnum) {
        for (const SettingChoice& c : setting.choices)
            if (c.value == value) return true;
        return false;
    }
    return value >= setting.min && value <= setting.max;
}

}  // namespace kwpolicy
