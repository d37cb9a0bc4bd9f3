#pragma once
// Registry scripts: the small language in which the library describes the keys
// it registers. Parsing is pure text work; registrar.h applies a parsed script
// to the registry. A script is a list of root keys ("HKCR", "HKCU", "HKLM",
// "HKU" or their long names), each followed by a braced block of keys:
//
//   NoRemove CLSID
//   {
//       ForceRemove {GUID} = s 'Description'
//       {
//           InprocServer32 = s '%MODULE%'
//           {
//               val ThreadingModel = s 'Both'
//           }
//       }
//   }
//
// Tokens are separated by white space; quoted text uses single quotes, with ''
// for a quote inside. Value types: s (string), e (expandable string),
// d (number, decimal or 0x hex), b (hex bytes), m (list of quoted strings).
// %NAME% is replaced before parsing; %% stands for a single %.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace policy::registry_script {

enum class Disposition {
    kNormal,       // written on register, deleted on unregister
    kNoRemove,     // never deleted; its children are processed
    kForceRemove,  // subtree deleted before it is written, deleted on unregister
    kDelete,       // deleted on register, left alone on unregister
};

enum class ValueType { kString, kExpandString, kDword, kBinary, kMultiString };

struct Value {
    std::wstring name;  // empty for the key's default value
    ValueType type = ValueType::kString;
    std::wstring text;                  // kString, kExpandString
    uint32_t number = 0;                // kDword
    std::vector<uint8_t> bytes;         // kBinary
    std::vector<std::wstring> strings;  // kMultiString
};

struct Key {
    std::wstring name;
    Disposition disposition = Disposition::kNormal;
    std::optional<Value> defaultValue;
    std::vector<Value> values;  // named values ("val")
    std::vector<Key> children;
};

struct Root {
    std::wstring name;  // as written, e.g. "HKCR"
    std::vector<Key> keys;
};

struct Script {
    std::vector<Root> roots;
};

struct ParseResult {
    bool ok = false;
    Script script;
    std::wstring error;  // what went wrong and near which token
};

using Replacements = std::map<std::wstring, std::wstring>;

// Replaces every %NAME% (names compared case-insensitively) by its value with
// single quotes doubled, so a replacement can never end a quoted string early.
// Returns false for an unknown name or a lone %.
bool ApplyReplacements(std::wstring_view text, const Replacements& replacements, std::wstring& out,
                       std::wstring& error);

ParseResult Parse(std::wstring_view text);

// Replacement and parsing in one step.
ParseResult Parse(std::wstring_view text, const Replacements& replacements);

}  // namespace policy::registry_script
