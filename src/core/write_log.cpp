/*
 * WriteLog gathers its variadic arguments and hands them to WriteLogV. WriteLogV reads the sink
 * currently held in the seam and returns kLogNoWriter when none is set. Otherwise it passes the
 * sink its own copy of the arguments inside LogArgs and returns the sink's result.
 */
#include "core/write_log.h"

namespace logging {

zozad::Seam<LogSink>& LogSinkSeam() noexcept {
    // The seam starts empty, so every line is dropped until a sink is set in it.
    static zozad::Seam<LogSink> seam(nullptr);
    return seam;
}

}  // namespace logging

int32_t WriteLogV(int32_t component, uint32_t levelWord, int32_t errorCode, int32_t line,
                  const wchar_t* tag, const wchar_t* format, va_list args) {
    const logging::LogSink sink = logging::LogSinkSeam().Get();
    if (!sink) return logging::kLogNoWriter;
    logging::LogArgs wrapped;
    // The sink works on a copy. The caller's va_list stays usable and is ended by the caller, as
    // WriteLog does.
    va_copy(wrapped.args, args);
    const int32_t result = sink(component, levelWord, errorCode, line, tag, format, wrapped);
    va_end(wrapped.args);
    return result;
}

int32_t WriteLog(int32_t component, uint32_t levelWord, int32_t errorCode, int32_t line,
                 const wchar_t* tag, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t result = WriteLogV(component, levelWord, errorCode, line, tag, format, args);
    va_end(args);
    return result;
}
