#include "log/write_log.h"

#include "log/interim_writer.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

namespace logging::interim {
namespace {

std::atomic<int32_t> g_level{1};

struct Store {
    std::mutex lock;
    std::vector<CapturedLine> lines;
};
Store& TheStore() {
    static Store* store = new Store;  // never destroyed: logging may run during shutdown
    return *store;
}

}  // namespace

void SetLevel(int32_t level) { g_level.store(level); }

std::vector<CapturedLine> Lines() {
    Store& s = TheStore();
    std::lock_guard guard(s.lock);
    return s.lines;
}

void Clear() {
    Store& s = TheStore();
    std::lock_guard guard(s.lock);
    s.lines.clear();
}

// Formats with the Windows meaning of "%s" (wide). Returns false when the
// message does not fit the line buffer or the format is bad.
static bool FormatMessageText(const wchar_t* format, va_list args, std::wstring& out) {
    if (!format) {
        out.clear();
        return true;
    }
    constexpr size_t kUnits = 20481;
    std::wstring buffer(kUnits, L'\0');
    const int n = _vsnwprintf(buffer.data(), kUnits - 1, format, args);
    if (n < 0) return false;
    buffer.resize(static_cast<size_t>(n));
    out = std::move(buffer);
    return true;
}

static int32_t Write(int32_t component, uint32_t levelWord, int32_t errorCode, int32_t line,
                     const wchar_t* tag, const wchar_t* format, va_list args) noexcept {
    if (static_cast<int32_t>(LevelOf(levelWord)) > g_level.load()) return kLogFiltered;
    try {
        CapturedLine entry{component, levelWord, errorCode, line, tag ? tag : L"", {}};
        if (!FormatMessageText(format, args, entry.message)) return kLogFormatFailed;
        Store& s = TheStore();
        std::lock_guard guard(s.lock);
        s.lines.push_back(std::move(entry));
        return kLogHandled;
    } catch (const std::bad_alloc&) {
        return kLogFormatFailed;
    }
}

}  // namespace logging::interim

int32_t WriteLogV(int32_t component, uint32_t levelWord, int32_t errorCode, int32_t line,
                  const wchar_t* tag, const wchar_t* format, va_list args) {
    return logging::interim::Write(logging::NormalizeComponent(component), levelWord, errorCode,
                                   line, tag, format, args);
}

int32_t WriteLog(int32_t component, uint32_t levelWord, int32_t errorCode, int32_t line,
                 const wchar_t* tag, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t result = WriteLogV(component, levelWord, errorCode, line, tag, format, args);
    va_end(args);
    return result;
}
