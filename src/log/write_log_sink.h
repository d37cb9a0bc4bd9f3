#pragma once
// The log writer as the sink of the log call (core/write_log.h): the
// composition root plugs this function into logging::LogSinkSeam().
#include "core/write_log.h"

#include <cstddef>

namespace logging {

// Lines logged from inside the writer (while it is built or writes) that are
// kept and written after the line that was being written; any more are dropped.
inline constexpr size_t kMaxNestedLines = 8;

// Hands the line to the component's writer, made on first use. A line logged
// from inside the writer is kept for the outermost call (kLogHandled) or
// dropped (kLogNoWriter).
int32_t WriteToLogWriter(int32_t component, uint32_t levelWord, int32_t errorCode, int32_t line,
                         const wchar_t* tag, const wchar_t* format, LogArgs& args);

}  // namespace logging
