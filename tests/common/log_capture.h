#pragma once
// Test helper: captures the library's log lines for one test. While a capture
// lives, lines up to its level pass the filter (whatever LogLevel says) and
// each one that passes is recorded with what the caller logged. The lines are
// still written to the log files as usual.
#include "log/log_test_hooks.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace testutil {

namespace detail {
struct CaptureStore {
    std::mutex lock;
    std::vector<logging::CapturedLine> lines;
};
inline CaptureStore& TheCaptureStore() {
    static CaptureStore* store = new CaptureStore;  // never destroyed: logging may run at exit
    return *store;
}
inline void Record(const logging::CapturedLine& line) {
    CaptureStore& s = TheCaptureStore();
    std::lock_guard guard(s.lock);
    s.lines.push_back(line);
}
}  // namespace detail

class LogCapture {
  public:
    explicit LogCapture(int level = 4) {
        Clear();
        logging::LevelOverrideSeam().Swap(level);
        logging::LineObserverSeam().Swap(&detail::Record);
    }
    ~LogCapture() {
        logging::LineObserverSeam().Swap(nullptr);
        logging::LevelOverrideSeam().Swap(0);
        Clear();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<logging::CapturedLine> Lines() const {
        detail::CaptureStore& s = detail::TheCaptureStore();
        std::lock_guard guard(s.lock);
        return s.lines;
    }
    std::vector<std::wstring> Messages(const std::wstring& tag) const {
        std::vector<std::wstring> out;
        for (const auto& l : Lines())
            if (l.tag == tag) out.push_back(l.message);
        return out;
    }
    bool Contains(const std::wstring& tag, const std::wstring& message) const {
        const auto m = Messages(tag);
        return std::find(m.begin(), m.end(), message) != m.end();
    }
    void Clear() {
        detail::CaptureStore& s = detail::TheCaptureStore();
        std::lock_guard guard(s.lock);
        s.lines.clear();
    }
};

}  // namespace testutil

// The names tests used while lines were kept in memory only.
namespace logging::interim {
using CapturedLine = logging::CapturedLine;
// Forgets the lines captured so far.
inline void Clear() {
    testutil::detail::CaptureStore& s = testutil::detail::TheCaptureStore();
    std::lock_guard guard(s.lock);
    s.lines.clear();
}
}  // namespace logging::interim
