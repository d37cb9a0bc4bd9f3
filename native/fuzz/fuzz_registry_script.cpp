// The registry-script parser. The input, one character per byte (scripts are
// ASCII), is parsed with the library's replacement names; a failure must say
// why. Then the input's UTF-16 units as the value of a replacement inside a
// quoted string must come through as exactly that text, whatever quotes or
// braces it holds.
#include "core/registry_script.h"
#include "fuzz_support.h"

using namespace policy::registry_script;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring script(data, data + size);
    const Replacements names = {{L"MODULE", L"C:\\Program Files\\Orvantis\\ZOZAD.dll"},
                                {L"APPID", L"{5F1B2C3D-0000-4000-8000-00AA00BB00CC}"}};
    const ParseResult parsed = Parse(script, names);
    FUZZ_CHECK(parsed.ok != !parsed.error.empty());
    if (parsed.ok) {
        // Replacing first and parsing the result gives the same roots.
        std::wstring applied, error;
        FUZZ_CHECK(ApplyReplacements(script, names, applied, error));
        const ParseResult direct = Parse(applied);
        FUZZ_CHECK(direct.ok && direct.script.roots.size() == parsed.script.roots.size());
    }

    const std::wstring value = fuzz::Units(data, size);
    const ParseResult quoted = Parse(
        L"HKCR\n{\n  Key = s '%V%'\n  {\n    val Name = m '%V%' 'x'\n  }\n}\n", {{L"V", value}});
    FUZZ_CHECK(quoted.ok);
    FUZZ_CHECK(quoted.script.roots.size() == 1 && quoted.script.roots[0].keys.size() == 1);
    const Key& key = quoted.script.roots[0].keys[0];
    FUZZ_CHECK(key.defaultValue && key.defaultValue->text == value);
    FUZZ_CHECK(key.values.size() == 1 && key.values[0].strings.size() == 2 &&
               key.values[0].strings[0] == value);
    return 0;
}
