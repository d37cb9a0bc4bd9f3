#pragma once
// Test helper of the core's tests: while a capture lives, every line the core
// hands to the log call comes here instead of to the plugged sink (the log
// writer under Wine; the native build has none). The core's tests build
// natively too, so this sits on the core's own seam rather than on the log
// writer's test hooks.
#include "common/captured_lines.h"
#include "core/write_log.h"

#include <cstdarg>
#include <cstdint>
#include <cwchar>
#include <string>

namespace coretest {

struct LoggedLine {
    int32_t component;  // normalised to 0..4, as the log writer does
    uint32_t levelWord;
    int32_t errorCode;
    int32_t sourceLine;
    std::wstring tag;
    std::wstring message;
};

namespace detail {

// The library's formats follow the Windows wide conventions, where "%s" takes
// a wide string; the C library's wide printf reads "%s" as a narrow one on
// both platforms, and "%ls" as a wide one.
inline std::wstring WideConventions(const wchar_t* format) {
    std::wstring out;
    for (const wchar_t* p = format; *p; ++p) {
        out += *p;
        if (*p != L'%') continue;
        if (p[1] == L'%') {
            out += *++p;
            continue;
        }
        while (p[1] && std::wcschr(L"-+ #0123456789.*", p[1])) out += *++p;  // flags, width
        if (p[1] == L's') out += L'l';
    }
    return out;
}

inline int32_t Record(int32_t component, uint32_t levelWord, int32_t errorCode, int32_t line,
                      const wchar_t* tag, const wchar_t* format, logging::LogArgs& args) {
    LoggedLine logged{
        logging::NormalizeComponent(component), levelWord, errorCode, line, tag ? tag : L"", {}};
    if (format) {
        wchar_t buffer[4096];
        const int n = std::vswprintf(buffer, sizeof buffer / sizeof buffer[0],
                                     WideConventions(format).c_str(), args.args);
        logged.message = n < 0 ? std::wstring(L"<format failed>") : std::wstring(buffer, n);
    }
    testutil::CapturedLines<LoggedLine>::Record(logged);
    return logging::kLogHandled;
}

}  // namespace detail

class LogSinkCapture : public testutil::CapturedLines<LoggedLine> {
  public:
    LogSinkCapture() { Clear(); }
    ~LogSinkCapture() { Clear(); }
    LogSinkCapture(const LogSinkCapture&) = delete;
    LogSinkCapture& operator=(const LogSinkCapture&) = delete;

  private:
    zozad::ScopedSeam<logging::LogSink> sink_{logging::LogSinkSeam(), &detail::Record};
};

}  // namespace coretest
