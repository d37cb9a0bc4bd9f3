#include "log/write_log_sink.h"

#include "log/log_writer.h"

namespace logging {
namespace {
// Set while this thread is inside the log writer. The writer's own helpers
// (configuration reads, the event-log switch) may log; such nested calls are
// dropped with "no writer" instead of recursing into a writer that is being
// built or already holds the line being written.
thread_local bool t_insideWriter = false;
}  // namespace

int32_t WriteToLogWriter(int32_t component, uint32_t levelWord, int32_t errorCode, int32_t line,
                         const wchar_t* tag, const wchar_t* format, LogArgs& args) {
    if (t_insideWriter) return kLogNoWriter;
    t_insideWriter = true;
    int32_t result = kLogNoWriter;
    if (CLogWriter* writer = GetLogWriter(NormalizeComponent(component)))
        result = writer->Log(levelWord, errorCode, line, tag, format, args.args);
    t_insideWriter = false;
    return result;
}

}  // namespace logging
