#pragma once
// What the command-line tools share, so that they answer alike: the exit
// codes, the help switches, one-line complaints about a bad argument and
// system errors in the system's own words.
#include "core/shown_text.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace cli {

constexpr int kExitDone = 0;
constexpr int kExitCaveat = 1;  // done, with a caveat the tool names in its help
constexpr int kExitFailed = 2;  // bad usage, or the operation failed

inline bool IsHelp(const std::wstring& arg) {
    return arg == L"--help" || arg == L"-h" || arg == L"/?" || arg == L"-?";
}

// The text as UTF-8 (empty when it cannot be converted).
inline std::string Utf8(const std::wstring& text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string bytes(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                          nullptr, nullptr);
    return bytes;
}

// Writes text as UTF-8 to an open file or pipe.
inline void WriteTo(HANDLE target, const std::wstring& text) {
    const std::string bytes = Utf8(text);
    if (bytes.empty()) return;
    DWORD written = 0;
    ::WriteFile(target, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Writes text as UTF-8 to standard output or standard error.
inline void Write(DWORD stdHandle, const std::wstring& text) {
    WriteTo(::GetStdHandle(stdHandle), text);
}

// Text as UTF-8 on standard output, through the C runtime, so that it keeps
// its order with everything else the tool prints there.
inline void Print(const std::wstring& text) {
    const std::string bytes = Utf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

// One line for a person: the text as shown (zozad::ShownText: what could act
// on a terminal or reorder the display is escaped, its own line breaks too),
// then the tool's line end.
inline std::wstring Line(std::wstring_view text) {
    return zozad::ShownText(text) + L"\n";
}

inline void PrintLine(std::wstring_view text) {
    Print(Line(text));
}

// Help asked for: the usage on standard output, exit code 0.
inline int Help(const wchar_t* usage) {
    Write(STD_OUTPUT_HANDLE, usage);
    return kExitDone;
}

// One line "TOOL: PROBLEM" on standard error; exit code 2.
inline int BadUsage(const wchar_t* tool, const std::wstring& problem) {
    Write(STD_ERROR_HANDLE, Line(std::wstring(tool) + L": " + problem));
    return kExitFailed;
}

// "The system cannot find the file specified. (2)"
inline std::wstring SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const platform::UniqueLocalMem owner(text);
    std::wstring message = n ? std::wstring(text, n) : L"Unknown error.";
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message + L" (" + std::to_wstring(code) + L")";
}

}  // namespace cli
