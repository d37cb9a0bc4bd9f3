#pragma once
// The log writer as the sink of the log call (core/write_log.h): the
// composition root plugs this function into logging::LogSinkSeam().
#include "core/write_log.h"

namespace logging {

// Hands the line to the component's writer, made on first use.
int32_t WriteToLogWriter(int32_t component, uint32_t levelWord, int32_t errorCode, int32_t line,
                         const wchar_t* tag, const wchar_t* format, LogArgs& args);

}  // namespace logging
