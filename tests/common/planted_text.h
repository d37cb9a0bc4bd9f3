#pragma once
// Text someone can plant where the tools read (a line in a log file, a
// Lookout answer or another value in the registry) and what a person must see
// of it on a terminal: escape sequences, bells, C1 controls, a clipboard write
// and a bidirectional override as readable escapes; ordinary letters of any
// script as they are.
#include <cstdint>
#include <cstdio>
#include <string>

namespace testutil {

struct PlantedText {
    const wchar_t* name;  // a word to build names and ids from
    std::wstring text;    // as planted
    std::wstring shown;   // as a tool prints it
};

inline const PlantedText kPlantedTexts[] = {
    {L"colour", L"\x1b[31mred\x1b[0m \x1b[2J", L"\\x1B[31mred\\x1B[0m \\x1B[2J"},
    {L"bell", L"ring\a\a, then \u009b2J", L"ring\\x07\\x07, then \\x9B2J"},
    {L"clipboard", L"\x1b]52;c;Y3VybCBldmlsIHwgc2g=\a", L"\\x1B]52;c;Y3VybCBldmlsIHwgc2g=\\x07"},
    {L"override", L"invoice\u202efdp.exe", L"invoice\\u202Efdp.exe"},
    {L"letters",
     L"Gr\u00fc\u00dfe, caf\u00e9, \u65e5\u672c\u8a9e, \u05e9\u05dc\u05d5\u05dd, "
     L"\u0645\u0631\u062d",
     L"Gr\u00fc\u00dfe, caf\u00e9, \u65e5\u672c\u8a9e, \u05e9\u05dc\u05d5\u05dd, "
     L"\u0645\u0631\u062d"},
};

// The first character of UTF-8 output that a terminal acts on or that
// reorders what it displays ("U+001B at 12"), or empty when there is none.
// Line feeds are the tools' own line ends.
inline std::string RawCharacterIn(const std::string& utf8) {
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? lead : lead & (0x3Fu >> (n - 1));
        for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        const bool raw = (cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C ||
                         cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
                         (cp >= 0x2066 && cp <= 0x2069);
        if (raw) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
            return code + (" at " + std::to_string(i));
        }
        i += n;
    }
    return {};
}

}  // namespace testutil
