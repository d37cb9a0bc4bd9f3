#pragma once
// The log call every part of the library reports through. Every layer may call
// it; the lines go to the sink that the composition root plugs in (the log
// writer in the library and its tools). Until then, and in builds without a
// writer, lines are dropped with kLogNoWriter. Plain C++.
#include "core/seam.h"

#include <cstdarg>
#include <cstdint>

namespace logging {

// Component ids; any other id logs to Keywarden.
enum Component : int32_t {
    kKeywarden = 0,
    kVESKAccess = 1,
    kLookout = 2,
    kTally = 3,
    kScribe = 4,
};

// Level word: bits 0-15 level (1 most important .. 4 tracing), 20-23 event
// category, 24-27 event type selector, bit 31 event-log candidate.
inline constexpr uint32_t kLevelError = 1;
inline constexpr uint32_t kLevelFailure = 2;
inline constexpr uint32_t kLevelResult = 3;
inline constexpr uint32_t kLevelTrace = 4;
inline constexpr uint32_t kErrorWord = 0x81300001;

// Results of the log call.
inline constexpr int32_t kLogHandled = 1;
inline constexpr int32_t kLogNotInitialised = 0;
inline constexpr int32_t kLogNoWriter = -1;
inline constexpr int32_t kLogFormatFailed = -198;
inline constexpr int32_t kLogMutexTimeout = -199;

// How long a log call waits for the log mutex before it drops its line with
// kLogMutexTimeout. Any user can create the mutex's name first and hold it;
// a bounded wait keeps the caller from hanging on such a holder.
inline constexpr uint32_t kLogMutexWaitMs = 3000;
inline constexpr int32_t kLogFiltered = -200;

// The caller's format arguments, wrapped so that a function type can carry them
// on every ABI (va_list is a compiler type with attributes of its own).
struct LogArgs {
    va_list args;
};

// Where WriteLog hands a line: same arguments, same result.
using LogSink = int32_t (*)(int32_t component, uint32_t levelWord, int32_t errorCode, int32_t line,
                            const wchar_t* tag, const wchar_t* format, LogArgs& args);
zozad::Seam<LogSink>& LogSinkSeam() noexcept;

constexpr int32_t NormalizeComponent(int32_t id) noexcept {
    return id >= 0 && id <= 4 ? id : 0;
}
constexpr uint32_t LevelOf(uint32_t levelWord) noexcept {
    return levelWord & 0xFFFFu;
}

}  // namespace logging

// Formats follow the Windows wide conventions: "%s" takes a wide string.
int32_t WriteLog(int32_t component, uint32_t levelWord, int32_t errorCode, int32_t line,
                 const wchar_t* tag, const wchar_t* format, ...);
int32_t WriteLogV(int32_t component, uint32_t levelWord, int32_t errorCode, int32_t line,
                  const wchar_t* tag, const wchar_t* format, va_list args);
