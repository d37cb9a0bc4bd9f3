#include "log/write_log.h"

#include "log/log_writer.h"

namespace {
// Set while this thread is inside the log writer. The writer's own helpers
// (configuration reads, the event-log switch) may log; such nested calls are
// dropped with "no writer" instead of recursing into a writer that is being
// built or already holds the line being written.
thread_local bool t_insideWriter = false;
}  // namespace

int32_t WriteLogV(int32_t component, uint32_t levelWord, int32_t errorCode, int32_t line,
                  const wchar_t* tag, const wchar_t* format, va_list args) {
    if (t_insideWriter) return logging::kLogNoWriter;
    t_insideWriter = true;
    int32_t result = logging::kLogNoWriter;
    if (logging::CLogWriter* writer = logging::GetLogWriter(logging::NormalizeComponent(component)))
        result = writer->Log(levelWord, errorCode, line, tag, format, args);
    t_insideWriter = false;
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
