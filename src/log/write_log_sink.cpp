#include "log/write_log_sink.h"

#include "core/log_line.h"
#include "log/log_writer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace logging {
namespace {

// A line logged from inside the writer, formatted when it was logged (its
// arguments do not outlive that call).
struct KeptLine {
    int32_t component;
    uint32_t levelWord;
    int32_t errorCode;
    int32_t sourceLine;
    bool withTag;
    std::wstring tag;
    bool withMessage;
    std::wstring message;
};

// The writer's own helpers log too: building a writer finds the configuration
// root, whose problems are logged, and no writer is ready to take those lines
// at that moment. Calling into the writer again from there would recurse into
// a writer that is being built or already holds the line being written, so
// such nested lines are kept (a few, formatted) and the outermost call writes
// them once its own line is done and its mutex released. Lines logged while
// the kept ones are written are dropped, so this never nests deeper than one
// level nor loops, and no log mutex is held while another is taken.
struct NestedLines {
    std::vector<KeptLine> kept;
    bool keeping = true;  // false while the kept lines are written
};

// Set while this thread is inside the writer: the outermost call's lines.
thread_local NestedLines* t_nested = nullptr;

int32_t Keep(NestedLines& nested, int32_t component, uint32_t levelWord, int32_t errorCode,
             int32_t line, const wchar_t* tag, const wchar_t* format, LogArgs& args) noexcept {
    if (!nested.keeping || nested.kept.size() >= kMaxNestedLines) return kLogNoWriter;
    try {
        KeptLine kept{component,      levelWord,       errorCode,         line,
                      tag != nullptr, tag ? tag : L"", format != nullptr, {}};
        if (format) {
            // No longer than a whole line could hold; a cut keeps what fits.
            kept.message.resize(kLineBufferUnits);
            va_list copy;
            va_copy(copy, args.args);
            errno = 0;
            const int n = _vsnwprintf(kept.message.data(), kept.message.size() - 1, format, copy);
            va_end(copy);
            if (n < 0 && errno == EINVAL) return kLogFormatFailed;
            kept.message.resize(n < 0 ? kept.message.size() - 1 : static_cast<size_t>(n));
        }
        nested.kept.push_back(std::move(kept));
        return kLogHandled;
    } catch (...) {
        return kLogFormatFailed;  // out of memory: the line is lost
    }
}

int32_t WriteOne(CLogWriter& writer, uint32_t levelWord, int32_t errorCode, int32_t line,
                 const wchar_t* tag, const wchar_t* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    const int32_t result = writer.Log(levelWord, errorCode, line, tag, format, args);
    va_end(args);
    return result;
}

void WriteKept(const KeptLine& k) noexcept {
    CLogWriter* writer = GetLogWriter(NormalizeComponent(k.component));
    if (!writer) return;
    // The text is formatted already; "%s" hands it over as it stands.
    WriteOne(*writer, k.levelWord, k.errorCode, k.sourceLine, k.withTag ? k.tag.c_str() : nullptr,
             k.withMessage ? L"%s" : nullptr, k.message.c_str());
}

}  // namespace

int32_t WriteToLogWriter(int32_t component, uint32_t levelWord, int32_t errorCode, int32_t line,
                         const wchar_t* tag, const wchar_t* format, LogArgs& args) {
    if (t_nested) return Keep(*t_nested, component, levelWord, errorCode, line, tag, format, args);
    NestedLines nested;
    t_nested = &nested;
    int32_t result = kLogNoWriter;
    if (CLogWriter* writer = GetLogWriter(NormalizeComponent(component)))
        result = writer->Log(levelWord, errorCode, line, tag, format, args.args);
    nested.keeping = false;
    for (const KeptLine& kept : nested.kept) WriteKept(kept);
    t_nested = nullptr;
    return result;
}

}  // namespace logging
