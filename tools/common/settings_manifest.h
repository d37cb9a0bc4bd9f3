#pragma once
// The settings manifest (packaging/ZOZADSettings.txt, installed beside the
// tools): every setting an administrator may set, with where it lives, its
// type, range or choices, default and explanation. The administrative
// templates are generated from it, and tools read it to describe settings.
// Standard C++ only, so that host programs (the template generator) and the
// Windows tools share this reader.
//
// The file is UTF-8 text of sections and "field = value" lines; '#' starts a
// comment line. "\n" in a value is a line break.
//
//   [category ID]             a category of the Group Policy editor
//   name = TEXT               its display name
//   parent = CATEGORY         optional; defined above
//   explain = TEXT            optional
//
//   [setting ID]              one of the library's own settings
//   [policy POLICY_ID]        a machine policy, read through the policy stub:
//                             key DeploymentOptions, value name derived from
//                             the identifier (the stub's rule)
//   category = CATEGORY
//   key = SUB\KEY             below the configuration root (settings only)
//   value = NAME              the registry value name (settings only)
//   type = boolean | decimal | enum | text
//   min = N, max = N          decimal: the range (unsigned 32-bit)
//   choice = N | LABEL        enum: one per choice, in display order
//   default = VALUE           what applies when nothing is set
//   name = TEXT               display name
//   label = TEXT              optional: the label of the value's field
//   explain = TEXT
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

enum class SettingType { kBoolean, kDecimal, kEnum, kText };

// A library setting is read by the library's own code from its key; a machine
// policy is read through the policy stub (kwpolicy get shows its source).
enum class SettingSource { kLibrary, kMachinePolicy };

struct Choice {
    uint32_t value = 0;
    std::string label;
};

struct Category {
    std::string id;
    std::string parent;  // empty: a top-level category
    std::string displayName;
    std::string explain;
};

struct Setting {
    std::string id;  // the setting's name; for a machine policy its identifier
    SettingSource source = SettingSource::kLibrary;
    std::string category;
    std::string key;        // below the configuration root, e.g. "DeploymentOptions"
    std::string valueName;  // registry value name
    SettingType type = SettingType::kBoolean;
    uint32_t min = 0, max = 0;    // decimal: the range
    std::vector<Choice> choices;  // enum
    std::string defaultValue;     // boolean "0"/"1", a number, a choice's value, or text
    std::string displayName;
    std::string label;  // the field's label; the display name when not given
    std::string explain;
};

struct Manifest {
    std::vector<Category> categories;  // parents before their children
    std::vector<Setting> settings;     // in file order
};

struct ManifestResult {
    bool ok = false;
    Manifest manifest;
    int line = 0;       // of the first problem; 0 when it concerns the whole file
    std::string error;  // "line 12: unknown field 'colour'"
};

// Reads a manifest from its text, checking it whole: the first problem found
// makes the result not ok and names its line.
ManifestResult ParseManifest(std::string_view text);

// Reads the file at `path` (a narrow path as the platform's fopen takes it).
ManifestResult ReadManifestFile(const std::string& path);

// The key of the machine policies below the configuration root.
inline constexpr const char* kMachinePolicyKey = "DeploymentOptions";

// How a setting is queried through the policy stub: "bool", "ulong" or
// "string" (kwpolicy get's types).
const char* QueryType(SettingType type);
const char* TypeName(SettingType type);  // "boolean", "decimal", "enum", "text"

}  // namespace settings
