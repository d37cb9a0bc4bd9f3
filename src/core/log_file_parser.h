#pragma once
// Reads the two log file formats back, for the log reader tool. Pure logic:
// bytes come in, lines and reports of damage come out.
//
// The reader never drops bytes silently. Damaged or cut-off stretches are
// reported with their offset; reading resumes at the next point where a
// record boundary can be trusted. Every line the library writes starts with
// "L:<digit>" or "Log file ", which is what makes a boundary trustworthy in
// the scrambled format: a candidate record must have a sane length and its
// first bytes must unscramble to one of those beginnings.
#include "core/utf16le.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace logging {

enum class LogFileFormat { kPlain, kScrambled };

// Longest record accepted: a line is at most 20,480 units, a rotation notice
// carries two paths; anything longer is damage.
inline constexpr uint32_t kMaxRecordBytes = 1u << 18;

struct LogReadItem {
    enum class Kind { kLine, kDamage };
    Kind kind = Kind::kLine;
    uint64_t offset = 0;  // byte offset in the file
    uint64_t length = 0;  // bytes covered
    std::wstring text;    // the line, or what is wrong
};

class LogFileParser {
  public:
    explicit LogFileParser(LogFileFormat format) : format_(format) {}
    // Bytes appended to the file since the last call.
    void Feed(std::span<const uint8_t> bytes);
    // The file ends here for now (more may be appended later): emits what is
    // complete, keeps a partial tail pending.
    void Flush();
    // Nothing more will come: a pending tail is reported as cut off.
    void Finish();
    std::vector<LogReadItem> TakeItems();

  private:
    enum class Probe { kYes, kNo, kNeedMore };
    Probe ProbeRecord(size_t at, uint32_t& n) const;
    void Run(bool atEnd, bool final);
    void RunScrambled(bool atEnd, bool final);
    void RunPlain(bool final);
    bool CheckMark(bool final);
    void EmitLine(size_t at, size_t length, std::wstring text);
    void EmitDamage(size_t at, size_t length, std::wstring reason);
    void EndDamage(size_t at);
    void Compact();

    LogFileFormat format_;
    std::vector<uint8_t> buf_;
    uint64_t base_ = 0;  // file offset of buf_[0]
    size_t pos_ = 0;     // next unread byte in buf_
    bool markChecked_ = false;
    bool inDamage_ = false;
    size_t damageStart_ = 0;
    std::wstring damageReason_;
    std::vector<LogReadItem> items_;
};

// The level of a formatted line ("L:3, ..."), or -1 for a line without one
// (the rotation notices).
int LevelOfLine(std::wstring_view line) noexcept;

struct LogFilter {
    int maxLevel = -1;  // < 0: any level
    std::wstring text;  // empty: any text; otherwise a substring, case-insensitive
};
// Lines without a level (rotation notices) pass any level filter.
bool PassesFilter(const LogFilter& filter, std::wstring_view line);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
using zozad::ToUtf8;

struct ListedLogFile {
    std::wstring name;   // file name without directory
    uint64_t lastWrite;  // orders two current files (one per format)
};
// A component's files in reading order: rotated files by the time in their
// name, oldest first, then the current file(s), least recently written first.
// Names that are not the component's log files are left out.
std::vector<std::wstring> OrderComponentFiles(std::span<const ListedLogFile> listed,
                                              std::wstring_view component);

}  // namespace logging
