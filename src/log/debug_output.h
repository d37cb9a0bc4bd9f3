#pragma once
// Problems of the logging machinery itself cannot be logged to a file; they go
// to the debugger output.

// Formats with the Windows wide conventions ("%s" is a wide string) and sends
// the text with OutputDebugStringW.
void DebugOutput(const wchar_t* format, ...) noexcept;
