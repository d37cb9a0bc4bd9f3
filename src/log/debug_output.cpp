/*
 * Formats into a 512-unit stack buffer for the debugger.
 */
#include "log/debug_output.h"

#include "platform/win.h"

#include <cstdarg>
#include <cstdio>

void DebugOutput(const wchar_t* format, ...) noexcept {
    wchar_t text[512];
    va_list args;
    va_start(args, format);
    const int n = _vsnwprintf(text, 511, format, args);
    va_end(args);
    // A cut (negative result) ends the text at the last unit.
    text[n < 0 ? 511 : n] = L'\0';
    ::OutputDebugStringW(text);
}
