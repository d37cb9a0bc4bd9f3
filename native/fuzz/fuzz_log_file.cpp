// The log-file reader in both formats. Input: a format byte, a chunk-size
// seed, then the file. Checked, with the file fed in chunks the input
// chooses: the lines and damaged stretches reported cover the file after its
// byte order mark exactly once, in order, without gaps (damage reported for a
// line, such as NUL units or a missing line end, covers that line's bytes,
// and a missing mark is a note of length 0); and feeding in chunks reports
// the same as feeding the file at once.
#include "core/log_file_parser.h"
#include "core/log_record.h"
#include "fuzz_support.h"

#include <span>
#include <vector>

using logging::LogFileFormat;
using logging::LogFileParser;
using logging::LogReadItem;

namespace {

using Kind = LogReadItem::Kind;

// Feeds the file in chunks of 1..64 bytes from the seed; with `flushes`,
// says after some chunks that the file ends there for now.
std::vector<LogReadItem> Read(LogFileFormat format, std::span<const uint8_t> file, uint8_t seed,
                              bool flushes) {
    LogFileParser parser(format);
    std::vector<LogReadItem> items;
    size_t at = 0;
    uint32_t state = seed * 2654435761u + 1;
    while (at < file.size()) {
        state = state * 1103515245u + 12345u;
        const size_t chunk = std::min<size_t>(file.size() - at, 1 + (state >> 16) % 64);
        parser.Feed(file.subspan(at, chunk));
        at += chunk;
        if (flushes && (state >> 8) % 3 == 0) parser.Flush();
        for (auto& i : parser.TakeItems()) items.push_back(std::move(i));
    }
    parser.Finish();
    for (auto& i : parser.TakeItems()) items.push_back(std::move(i));
    return items;
}

std::vector<LogReadItem> ReadWhole(LogFileFormat format, std::span<const uint8_t> file) {
    LogFileParser parser(format);
    parser.Feed(file);
    parser.Finish();
    return parser.TakeItems();
}

void CheckCoverage(const std::vector<LogReadItem>& items, std::span<const uint8_t> file) {
    const bool mark = file.size() >= 2 && file[0] == logging::kByteOrderMark[0] &&
                      file[1] == logging::kByteOrderMark[1];
    uint64_t next = mark ? 2 : 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const LogReadItem& it = items[i];
        if (it.kind == Kind::kDamage && it.length == 0) {
            // The one note of length 0: the mark is missing, said first.
            FUZZ_CHECK(i == 0 && it.offset == 0 && !mark);
            continue;
        }
        FUZZ_CHECK(it.length > 0);
        if (it.kind == Kind::kDamage) {
            // Said about the line that follows (a line may have more than one).
            size_t j = i + 1;
            while (j < items.size() && items[j].kind == Kind::kDamage &&
                   items[j].offset == it.offset && items[j].length == it.length)
                ++j;
            if (j < items.size() && items[j].kind == Kind::kLine && items[j].offset == it.offset &&
                items[j].length == it.length)
                continue;
        }
        FUZZ_CHECK(it.offset == next);
        next = it.offset + it.length;
    }
    FUZZ_CHECK(next == file.size());
}

bool SameItems(const std::vector<LogReadItem>& a, const std::vector<LogReadItem>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].offset != b[i].offset || a[i].length != b[i].length ||
            a[i].text != b[i].text)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const LogFileFormat format = data[0] & 1 ? LogFileFormat::kScrambled : LogFileFormat::kPlain;
    const uint8_t seed = data[1];
    const std::span<const uint8_t> file(data + 2, size - 2);

    const auto whole = ReadWhole(format, file);
    CheckCoverage(whole, file);
    const auto chunked = Read(format, file, seed, /*flushes=*/false);
    FUZZ_CHECK(SameItems(whole, chunked));
    CheckCoverage(Read(format, file, seed, /*flushes=*/true), file);
    return 0;
}
