#pragma once
// Text from outside (log files, registry values, Lookout's answers, the vault,
// file names) as the tools show it to a person. A terminal acts on escape
// sequences (colours, titles, clipboard writes, cursor moves), and the
// bidirectional formatting characters reorder what is displayed, so neither
// may reach it as it is. Plain C++.
//
// The form: a control character (C0 including TAB, CR and LF, DEL, C1), a
// line or paragraph separator and a bidirectional formatting character are
// written \xHH (below U+0100) or \uHHHH. Everything else, letters of every
// script included, stays as it is. A backslash stays too (paths keep their
// looks), except where it is followed by what would read as an escape (x and
// two hex digits, or u and four): there it is written \x5C. So every \xHH and
// \uHHHH in the shown text is an escape, and every other backslash is itself.
#include <string>
#include <string_view>

namespace zozad {

// C0 controls, DEL, C1 controls, U+2028 and U+2029: what breaks or acts on a
// line, in a log file or on a terminal.
bool IsControlCharacter(wchar_t c) noexcept;

// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069.
bool IsBidiFormatting(wchar_t c) noexcept;

// Appends \xHH for a unit below U+0100, \uHHHH otherwise (upper-case digits).
void AppendUnitEscape(wchar_t c, std::wstring& out);

// One line of text as shown (see above). A caller writes its own line breaks
// around it: the text's own are escaped.
std::wstring ShownText(std::wstring_view text);

}  // namespace zozad
