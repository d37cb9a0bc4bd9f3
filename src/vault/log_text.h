#pragma once
// Text from a client on its way into a log line. Plain C++.
#include <string>

namespace veskaccess {

// `text` with every control character shown visibly, so that no client can
// start a line of its own or hide part of one: CR, LF and TAB as \r, \n, \t;
// other C0 and C1 controls, DEL and the Unicode line and paragraph separators
// as \xHH or \uHHHH. Everything else (backslashes of key paths too) is kept.
// Beyond `maxChars` characters the text is cut and its length told instead.
std::wstring ForLog(const std::wstring& text, size_t maxChars = 1024);

}  // namespace veskaccess
