#pragma once
// Bytes of the two log file formats and the names of a component's files.
// Pure logic, shared by the writer and the reader tool.
//
// Plain (".log"): UTF-16LE, FF FE at the start of the file, each line followed
// by CR LF. Scrambled (".enl"): FF FE, then per line one record: n (uint32 LE,
// byte count) and the line's UTF-16LE bytes XORed with a keystream started from n.
#include "core/utf16le.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace logging {

inline constexpr uint8_t kByteOrderMark[2] = {0xFF, 0xFE};
inline constexpr uint8_t kKeystreamSeed = 0xA6;
inline constexpr uint8_t kKeystreamFeedback = 0xB4;

// XORs a record's bytes with the keystream for byte count n. Applying it twice
// restores the input, so it both scrambles and unscrambles.
void ApplyKeystream(uint32_t n, std::span<uint8_t> bytes) noexcept;

using zozad::AppendUtf16Le;
// A line as it goes into a plain file: its units and CR LF.
std::vector<uint8_t> EncodePlainLine(std::wstring_view line);
// A line as one scrambled record: length, then the scrambled units.
std::vector<uint8_t> EncodeScrambledRecord(std::wstring_view line);

// ".enl" for the scrambled format, ".log" otherwise.
std::wstring_view LogExtension(bool scrambled) noexcept;
// logDirectory + "\" + component + extension (the directory already ends in a
// backslash, so the separator is doubled; the file system accepts that).
std::wstring CurrentLogPath(std::wstring_view logDirectory, std::wstring_view component,
                            bool scrambled);
// logDirectory + "\" + component + "-" + stamp + extension.
std::wstring RotatedLogPath(std::wstring_view logDirectory, std::wstring_view component,
                            std::wstring_view stamp, bool scrambled);
// logDirectory + "\" + component + "*" + extension, for the directory listing.
std::wstring PruneSearchPattern(std::wstring_view logDirectory, std::wstring_view component,
                                bool scrambled);

// True when fileName is one of the component's files of this extension. The
// listing's wildcard also matches by short names ("Name3.logx" for "Name*.log"),
// so every listed name is checked again: it must start with the component name
// and end in exactly the extension, both compared without regard to case.
bool IsComponentLogFile(std::wstring_view fileName, std::wstring_view component,
                        std::wstring_view extension) noexcept;

struct LogFileInfo {
    std::wstring name;      // file name as listed, without directory
    uint64_t creationTime;  // any monotonic unit (FILETIME ticks on Windows)
};

// Indices (into `listed`) of the files to delete so that `keep` files of the
// component and extension remain: the oldest by creation time, a tie going to
// the one listed first. Files that fail IsComponentLogFile are neither counted
// nor chosen.
std::vector<size_t> FilesToPrune(std::span<const LogFileInfo> listed, std::wstring_view component,
                                 std::wstring_view extension, int32_t keep);

}  // namespace logging
