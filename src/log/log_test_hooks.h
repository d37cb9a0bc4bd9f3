#pragma once
// Test-only hooks of the log writer; production never sets them.
//
// Tests of every subsystem check the lines their code logs. An observer sees
// each line that passes the level filter (what the caller logged, before the
// fixed pieces are added), and a level override lets a test see tracing lines
// without touching the registry. Lines are still written to the files as usual.
#include "core/seam.h"

#include <cstdint>
#include <string>

namespace logging {

struct CapturedLine {
    int32_t component;   // already normalised to 0..4
    uint32_t levelWord;  // as passed by the caller
    int32_t errorCode;
    int32_t sourceLine;
    std::wstring tag;
    std::wstring message;
};

using LineObserver = void (*)(const CapturedLine&);

// Empty unless a test swaps an observer in. It runs on the logging thread under
// the log mutex.
zozad::Seam<LineObserver>& LineObserverSeam() noexcept;
// Highest level written, in place of LogLevel; 0 (as held) keeps LogLevel.
zozad::Seam<int32_t>& LevelOverrideSeam() noexcept;

}  // namespace logging
