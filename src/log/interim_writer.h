#pragma once
// Interim in-process log writer: filters by level and keeps the formatted lines
// in memory so that tests can read them. The per-component file writer (files,
// rotation, scrambling, event log) replaces it behind WriteLog.
#include <cstdint>
#include <string>
#include <vector>

namespace logging::interim {

struct CapturedLine {
    int32_t component;   // already normalised to 0..4
    uint32_t levelWord;  // as passed by the caller
    int32_t errorCode;
    int32_t sourceLine;
    std::wstring tag;
    std::wstring message;
};

// Highest level kept (bits 0-15 of the level word); default 1, like the writer.
void SetLevel(int32_t level);
std::vector<CapturedLine> Lines();
void Clear();

}  // namespace logging::interim
