/*
 * Turns appended log file bytes into line items and damage items, for both the plain and the
 * scrambled format. Feed appends bytes to buf_ and runs the format's scanner. Flush and Finish
 * rerun the scanner, treating the buffer end as the file end. TakeItems hands over whatever has
 * accumulated. Each scanner checks the byte order mark once, then moves pos_ over complete lines
 * or records; Compact then drops the consumed bytes and advances base_, so reported offsets stay
 * file offsets. An open damaged stretch (inDamage_, damageStart_, damageReason_) lasts across
 * calls until a trusted record or the final run closes it.
 */
#include "core/log_file_parser.h"

#include "core/little_endian.h"
#include "core/log_record.h"
#include "core/names.h"
#include "core/utf16le.h"

#include <algorithm>
#include <utility>

namespace logging {
namespace {

// This is the start of a rotation notice. Its 9 units (18 bytes) are the longest prefix a probe
// unscrambles, and they fit the 32-byte prefix buffer.
constexpr std::wstring_view kNoticeStart = L"Log file ";

}  // namespace

// The buffer end is not taken as the file end here, so a scrambled record that ends exactly at the
// buffer end waits for more bytes before it is trusted.
void LogFileParser::Feed(std::span<const uint8_t> bytes) {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    Run(/*atEnd=*/false, /*final=*/false);
}

// The buffer end counts as the file end for trust decisions, but because final is false, cut-off
// tails stay pending for a later Feed.
void LogFileParser::Flush() {
    Run(/*atEnd=*/true, /*final=*/false);
}

// In this last run, cut-off tails become damage and any open damaged stretch is closed at the
// buffer end.
void LogFileParser::Finish() {
    Run(/*atEnd=*/true, /*final=*/true);
}

// The items are moved out and items_ is left empty, so each item is handed over only once.
std::vector<LogReadItem> LogFileParser::TakeItems() {
    return std::exchange(items_, {});
}

void LogFileParser::Run(bool atEnd, bool final) {
    if (format_ == LogFileFormat::kScrambled)
        RunScrambled(atEnd, final);
    else
        RunPlain(final);
    // Compacting after every scan keeps buf_ down to unconsumed bytes, plus any open damaged
    // stretch whose start still has to be reported.
    Compact();
}

// Returns false only when fewer than two bytes exist and more may come, and the caller then waits.
// A single byte at the final run is reported as damage; an empty file is not. A missing mark is
// reported at offset 0 with length 0, and reading then starts at byte 0.
bool LogFileParser::CheckMark(bool final) {
    if (markChecked_) return true;
    if (buf_.size() < 2) {
        if (!final) return false;
        markChecked_ = true;
        if (!buf_.empty()) EmitDamage(0, 0, L"file does not start with the byte order mark");
        return true;
    }
    markChecked_ = true;
    if (buf_[0] == kByteOrderMark[0] && buf_[1] == kByteOrderMark[1])
        pos_ = 2;
    else
        EmitDamage(0, 0, L"file does not start with the byte order mark");
    return true;
}

// A record may start at `at` when its length is sane and its first bytes
// unscramble to the beginning of a line this library writes.
LogFileParser::Probe LogFileParser::ProbeRecord(size_t at, uint32_t& n) const {
    // Fewer than 4 bytes for the length field means the probe cannot decide yet.
    if (buf_.size() - at < 4) return Probe::kNeedMore;
    n = zozad::LoadLE32(&buf_[at]);
    // An odd count cannot be UTF-16, fewer than 6 bytes cannot hold "L:" and a digit, and anything
    // above kMaxRecordBytes counts as damage.
    if (n % 2 != 0 || n < 6 || n > kMaxRecordBytes) return Probe::kNo;
    // Only the first k bytes are unscrambled, for example n = 10 gives k = 10 and n = 400 gives k
    // = 18. The keystream depends only on n, so this prefix unscrambles exactly as the start of
    // the whole body would.
    const size_t k = std::min<size_t>(n, kNoticeStart.size() * 2);
    if (buf_.size() - at - 4 < k) return Probe::kNeedMore;
    uint8_t prefix[32];
    std::copy_n(&buf_[at + 4], k, prefix);
    ApplyKeystream(n, std::span<uint8_t>(prefix, k));
    const std::wstring units = zozad::Utf16LeToWide(prefix, k);
    // A record shorter than 18 bytes decodes to fewer than 9 units, so it can only pass the first
    // test.
    if (units[0] == L'L' && units[1] == L':' && units[2] >= L'0' && units[2] <= L'9')
        return Probe::kYes;
    if (units == kNoticeStart) return Probe::kYes;
    return Probe::kNo;
}

// Scans records from pos_. Every byte position where no record can start extends one damaged
// stretch. The stretch stays open until a trusted record starts, where EndDamage closes it at that
// record's start, or until the final run reaches the buffer end. An early return leaves pos_ on
// the undecided record, so the next run retries it.
void LogFileParser::RunScrambled(bool atEnd, bool final) {
    if (!CheckMark(final)) return;
    for (;;) {
        const size_t avail = buf_.size();
        if (pos_ >= avail) {
            if (final && inDamage_) EndDamage(avail);
            return;
        }
        uint32_t n = 0;
        const Probe probe = ProbeRecord(pos_, n);
        // Without enough bytes to probe, the scan waits, unless this is the final run. In that
        // case everything left becomes one cut-off stretch.
        if (probe == Probe::kNeedMore) {
            if (!final) return;
            if (!inDamage_) {
                inDamage_ = true;
                damageStart_ = pos_;
                damageReason_ = L"cut-off record at the end of the file";
            }
            pos_ = avail;
            continue;
        }
        // No record can start here, so the scan moves on by a single byte. This way a record
        // starting at any offset is still found.
        if (probe == Probe::kNo) {
            if (!inDamage_) {
                inDamage_ = true;
                damageStart_ = pos_;
                damageReason_ = L"damaged record";
            }
            ++pos_;
            continue;
        }
        const size_t end = pos_ + 4 + n;
        // A length that runs past the buffer is damage only at the final run. The scan then
        // resumes at the next byte, because the length itself may be wrong.
        if (end > avail) {
            if (!final) return;  // the rest may still be written
            if (!inDamage_) {
                inDamage_ = true;
                damageStart_ = pos_;
                damageReason_ = L"cut-off record: its length runs past the end of the file";
            }
            ++pos_;
            continue;
        }
        // The record is complete; trust its length only if the next record
        // (or the end of the file) starts right after it, or nothing that
        // looks like a record starts inside it.
        bool trusted = false;
        // A record ending exactly at the buffer end is trusted only when atEnd is set; otherwise
        // nothing after it can be probed yet, so the scan waits.
        if (end == avail) {
            if (!atEnd) return;
            trusted = true;
        } else {
            uint32_t next = 0;
            // At atEnd, kNeedMore after the record also counts as trusted; the short tail behind
            // it is handled when the loop reaches it.
            const Probe after = ProbeRecord(end, next);
            if (after == Probe::kNeedMore && !atEnd) return;
            trusted = after != Probe::kNo;
            if (!trusted) {
                bool waiting = false;
                // Searches inside the record for a byte where another record could start. If one
                // exists, the length is doubted and the skipped bytes become damage. If none
                // exists, the record is kept even though what follows it is not a record.
                size_t inner = pos_ + 1;
                for (; inner < end; ++inner) {
                    uint32_t m = 0;
                    const Probe p = ProbeRecord(inner, m);
                    if (p == Probe::kYes) break;
                    // A probe inside the record that lacks bytes can only be settled by more data,
                    // unless this is the final run.
                    if (p == Probe::kNeedMore && !final) {
                        waiting = true;
                        break;
                    }
                }
                if (waiting) return;
                if (inner < end) {
                    if (!inDamage_) {
                        inDamage_ = true;
                        damageStart_ = pos_;
                        damageReason_ = L"cut-off record: a later record starts inside it";
                    }
                    pos_ = inner;
                    continue;
                }
            }
        }
        // A trusted record closes any open damaged stretch at the record's own start.
        if (inDamage_) EndDamage(pos_);
        // A copy of the body is unscrambled. The reported length covers the 4-byte length field as
        // well as the body.
        std::vector<uint8_t> body(buf_.begin() + static_cast<ptrdiff_t>(pos_ + 4),
                                  buf_.begin() + static_cast<ptrdiff_t>(end));
        ApplyKeystream(n, body);
        EmitLine(pos_, 4 + n, zozad::Utf16LeToWide(body.data(), body.size()));
        pos_ = end;
    }
}

// Lines end at a CR LF pair of UTF-16 units, so the search steps two bytes at a time from an even
// pos_. A line is complete as soon as its CR LF arrives, which is why atEnd plays no part here.
void LogFileParser::RunPlain(bool final) {
    if (!CheckMark(final)) return;
    for (;;) {
        size_t i = pos_;
        bool found = false;
        for (; i + 4 <= buf_.size(); i += 2) {
            if (buf_[i] == 0x0D && buf_[i + 1] == 0 && buf_[i + 2] == 0x0A && buf_[i + 3] == 0) {
                found = true;
                break;
            }
        }
        if (!found) break;
        EmitLine(pos_, i + 4 - pos_, zozad::Utf16LeToWide(&buf_[pos_], i - pos_));
        pos_ = i + 4;
    }
    // At the final run, a tail without CR LF is reported as damage, and if it decodes to any text
    // it is also emitted as a line, so its bytes are not dropped.
    if (final && pos_ < buf_.size()) {
        const size_t rest = buf_.size() - pos_;
        EmitDamage(pos_, rest, L"cut-off line: no line end");
        const std::wstring text = zozad::Utf16LeToWide(&buf_[pos_], rest);
        if (!text.empty()) EmitLine(pos_, rest, text);
        pos_ = buf_.size();
    }
}

void LogFileParser::EmitLine(size_t at, size_t length, std::wstring text) {
    // Rotation notices end in a line feed of their own.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    // The damage item covers the whole line and comes before it. NUL units are then shown as
    // U+FFFD.
    if (text.find(L'\0') != std::wstring::npos) {
        EmitDamage(at, length, L"line holds NUL units");
        std::replace(text.begin(), text.end(), L'\0', L'\xFFFD');
    }
    // Buffer positions plus base_ give file offsets.
    items_.push_back({LogReadItem::Kind::kLine, base_ + at, length, std::move(text)});
}

void LogFileParser::EmitDamage(size_t at, size_t length, std::wstring reason) {
    items_.push_back({LogReadItem::Kind::kDamage, base_ + at, length, std::move(reason)});
}

// Closes the open stretch from damageStart_ up to at. damageReason_ is moved out, so the next
// stretch sets its own reason.
void LogFileParser::EndDamage(size_t at) {
    EmitDamage(damageStart_, at - damageStart_, std::move(damageReason_));
    inDamage_ = false;
}

void LogFileParser::Compact() {
    // An open damaged stretch keeps its start inside buf_. Example: pos_ = 50 and damageStart_ =
    // 20 drop 20 bytes, base_ grows by 20, pos_ becomes 30 and damageStart_ becomes 0.
    const size_t keep = inDamage_ ? std::min(pos_, damageStart_) : pos_;
    if (keep == 0) return;
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(keep));
    base_ += keep;
    pos_ -= keep;
    if (inDamage_) damageStart_ -= keep;
}

// Reads at most 7 digits (positions 2 to 8), which keeps the value within int. "L:12x" gives 12,
// and "L:x" gives -1.
int LevelOfLine(std::wstring_view line) noexcept {
    if (line.size() < 3 || line[0] != L'L' || line[1] != L':') return -1;
    int level = 0;
    size_t i = 2;
    for (; i < line.size() && line[i] >= L'0' && line[i] <= L'9' && i < 9; ++i)
        level = level * 10 + (line[i] - L'0');
    return i > 2 ? level : -1;
}

// A line whose level cannot be read passes any level limit: maxLevel 2 rejects "L:3, ..." but
// keeps a rotation notice. Every line that passes that check is then tested with
// ContainsIgnoreCase.
bool PassesFilter(const LogFilter& filter, std::wstring_view line) {
    if (filter.maxLevel >= 0) {
        const int level = LevelOfLine(line);
        if (level >= 0 && level > filter.maxLevel) return false;
    }
    return zozad::ContainsIgnoreCase(line, filter.text);
}

namespace {

// "ddmmyyyy-hhmmssmmm" -> "yyyymmddhhmmssmmm", or empty when it is not a stamp.
std::wstring StampSortKey(std::wstring_view s) {
    // Accepts only 18 units, with '-' at index 8 and digits everywhere else. The key puts the
    // year, month and day first, then the time, so comparing keys as strings orders the files by
    // time.
    if (s.size() != 18 || s[8] != L'-') return {};
    for (size_t i = 0; i < s.size(); ++i)
        if (i != 8 && (s[i] < L'0' || s[i] > L'9')) return {};
    std::wstring key;
    key += s.substr(4, 4);
    key += s.substr(2, 2);
    key += s.substr(0, 2);
    key += s.substr(9);
    return key;
}

}  // namespace

// Keeps names that IsComponentLogFile accepts for either extension. The part between the component
// name and the extension decides the kind: empty means a current file, '-' followed by a valid
// stamp means a rotated file, and anything else is dropped.
std::vector<std::wstring> OrderComponentFiles(std::span<const ListedLogFile> listed,
                                              std::wstring_view component) {
    struct Rotated {
        std::wstring key;
        std::wstring name;
    };
    std::vector<Rotated> rotated;
    std::vector<ListedLogFile> current;
    for (const ListedLogFile& f : listed) {
        const std::wstring_view name = f.name;
        if (!IsComponentLogFile(name, component, L".log") &&
            !IsComponentLogFile(name, component, L".enl"))
            continue;
        // Both extensions are 4 units long, and IsComponentLogFile has already checked the length,
        // so this subtraction cannot wrap.
        const std::wstring_view middle =
            name.substr(component.size(), name.size() - component.size() - 4);
        if (middle.empty()) {
            current.push_back(f);
        } else if (middle[0] == L'-') {
            std::wstring key = StampSortKey(middle.substr(1));
            if (!key.empty()) rotated.push_back({std::move(key), f.name});
        }
    }
    // Equal stamps fall back to the name, so the order does not depend on the listing order.
    std::sort(rotated.begin(), rotated.end(), [](const Rotated& a, const Rotated& b) {
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    });
    // Current files come after all rotated files, and with one per format the file written last
    // ends up at the end.
    std::sort(current.begin(), current.end(), [](const ListedLogFile& a, const ListedLogFile& b) {
        return a.lastWrite != b.lastWrite ? a.lastWrite < b.lastWrite : a.name < b.name;
    });
    std::vector<std::wstring> ordered;
    for (auto& r : rotated) ordered.push_back(std::move(r.name));
    for (auto& c : current) ordered.push_back(c.name);
    return ordered;
}

}  // namespace logging
