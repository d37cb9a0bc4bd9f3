#pragma once
// Test helper: captures the library's log lines for one test. While a capture
// lives, lines up to its level pass the filter (whatever LogLevel says) and
// each one that passes is recorded with what the caller logged. The lines are
// still written to the log files as usual.
#include "common/captured_lines.h"
#include "log/log_test_hooks.h"

namespace testutil {

class LogCapture : public CapturedLines<logging::CapturedLine> {
  public:
    explicit LogCapture(int level = 4) {
        Clear();
        logging::LevelOverrideSeam().Swap(level);
        logging::LineObserverSeam().Swap(&Record);
    }
    ~LogCapture() {
        logging::LineObserverSeam().Swap(nullptr);
        logging::LevelOverrideSeam().Swap(0);
        Clear();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
};

}  // namespace testutil

// The names tests used while lines were kept in memory only.
namespace logging::interim {
using CapturedLine = logging::CapturedLine;
// Forgets the lines captured so far.
inline void Clear() {
    testutil::CapturedLines<CapturedLine>::Clear();
}
}  // namespace logging::interim
