/*
 * Tests the reading of UTF-16LE component log files. LogFileParser takes bytes in any chunking
 * through Feed; Flush makes complete items available, and Finish also reports whatever is left
 * over. TakeItems returns lines and damage reports, each with its byte offset and length in the
 * file. Plain files hold text lines, scrambled files hold records made by EncodeScrambledRecord,
 * and both start with a byte order mark. The remaining tests cover level and text filtering of
 * lines, UTF-8 conversion, and the ordering of a component's rotated log files.
 */
#include "core/log_file_parser.h"
#include "core/log_record.h"

#include <gtest/gtest.h>

namespace {

using namespace logging;
using Kind = LogReadItem::Kind;

std::vector<uint8_t> Bom() {
    return {0xFF, 0xFE};
}

void Add(std::vector<uint8_t>& file, const std::vector<uint8_t>& bytes) {
    file.insert(file.end(), bytes.begin(), bytes.end());
}

// Chunk 0 feeds the file in one piece. The min keeps the last slice inside the file, so a chunk
// that does not divide the size still covers every byte.
std::vector<LogReadItem> ReadAll(LogFileFormat format, const std::vector<uint8_t>& file,
                                 size_t chunk = 0) {
    LogFileParser parser(format);
    if (chunk == 0) chunk = file.size() ? file.size() : 1;
    for (size_t i = 0; i < file.size(); i += chunk)
        parser.Feed(std::span(file).subspan(i, std::min(chunk, file.size() - i)));
    parser.Finish();
    return parser.TakeItems();
}

std::string Describe(const std::vector<LogReadItem>& items) {
    std::string out;
    for (const auto& i : items)
        out += (i.kind == Kind::kLine ? "line@" : "DAMAGE@") + std::to_string(i.offset) + "+" +
               std::to_string(i.length) + ":" + ToUtf8(i.text) + "\n";
    return out;
}

const wchar_t* const kLines[] = {
    L"L:1, [2026-12-07 01:19:19:123], , P:1, T:2, {Empty!}, first",
    L"Log file C:\\x\\\\logs\\\\A.enl renamed to C:\\x\\\\logs\\\\A-07122026-011919123.enl\n",
    L"L:4, [2026-12-07 01:19:19:124], , P:1, T:2, {Empty!}, third \x00e9\x4e2d",
};

// The byte order mark comes first, so the first record starts at offset 2.
std::vector<uint8_t> ScrambledFile() {
    auto file = Bom();
    for (const wchar_t* l : kLines) Add(file, EncodeScrambledRecord(l));
    return file;
}

// Chunks of 1 and 7 bytes split records across Feed calls; the result must equal that of a single
// feed.
TEST(LogFileParser, ScrambledFileReadsBackWholeOrByteByByte) {
    const auto file = ScrambledFile();
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}}) {
        const auto items = ReadAll(LogFileFormat::kScrambled, file, chunk);
        ASSERT_EQ(items.size(), 3u) << Describe(items);
        EXPECT_EQ(items[0].text, kLines[0]);
        EXPECT_EQ(items[0].offset, 2u);
        const std::wstring notice = kLines[1];
        EXPECT_EQ(items[1].text, notice.substr(0, notice.size() - 1));  // its own line feed dropped
        EXPECT_EQ(items[2].text, kLines[2]);
        for (const auto& i : items) EXPECT_EQ(i.kind, Kind::kLine);
    }
}

TEST(LogFileParser, PlainFileReadsLinesAndReportsACutOffEnd) {
    auto file = Bom();
    for (const wchar_t* l : kLines) Add(file, EncodePlainLine(l));
    Add(file, {'L', 0, ':', 0, '2'});  // a line cut in the middle of a unit
    // Three-byte chunks split units across feeds as well. The cut-off tail gives two items: a
    // damage report at its start, 5 bytes before the end, then the line made of its two whole
    // units.
    const auto items = ReadAll(LogFileFormat::kPlain, file, 3);
    ASSERT_EQ(items.size(), 5u) << Describe(items);
    EXPECT_EQ(items[2].text, kLines[2]);
    EXPECT_EQ(items[3].kind, Kind::kDamage);
    EXPECT_EQ(items[3].offset, file.size() - 5);
    EXPECT_EQ(items[4].text, L"L:");  // what could be read of it is still shown
}

// A file without FF FE starts with a damage report, but its line is still read, in both formats.
TEST(LogFileParser, MissingByteOrderMarkIsReported) {
    std::vector<uint8_t> file;
    Add(file, EncodePlainLine(L"L:1, x"));
    const auto plain = ReadAll(LogFileFormat::kPlain, file);
    ASSERT_EQ(plain.size(), 2u) << Describe(plain);
    EXPECT_EQ(plain[0].kind, Kind::kDamage);
    EXPECT_EQ(plain[1].text, L"L:1, x");

    std::vector<uint8_t> scrambled;
    Add(scrambled, EncodeScrambledRecord(L"L:1, x"));
    const auto s = ReadAll(LogFileFormat::kScrambled, scrambled);
    ASSERT_EQ(s.size(), 2u) << Describe(s);
    EXPECT_EQ(s[0].kind, Kind::kDamage);
    EXPECT_EQ(s[1].text, L"L:1, x");
}

TEST(LogFileParser, DamagedRecordIsReportedAndTheRestIsRead) {
    const auto good = ScrambledFile();
    // second and third are the byte offsets of the second and third records: the byte order mark
    // plus the encoded sizes of the records before them.
    const size_t second = 2 + EncodeScrambledRecord(kLines[0]).size();
    const size_t third = second + EncodeScrambledRecord(kLines[1]).size();

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    std::vector<Case> cases;
    {
        auto f = good;  // the second record's length says it is huge
        f[second + 2] = 0x7F;
        cases.push_back({"bad length", f});
    }
    {
        auto f = good;  // its first unit does not unscramble to a line start
        f[second + 4] ^= 0x55;
        cases.push_back({"bad content", f});
    }
    {
        auto f = good;  // cut off: its last ten bytes never reached the file
        f.erase(f.begin() + static_cast<ptrdiff_t>(third - 10),
                f.begin() + static_cast<ptrdiff_t>(third));
        cases.push_back({"cut off", f});
    }
    for (const auto& c : cases) {
        for (size_t chunk : {size_t{0}, size_t{1}}) {
            const auto items = ReadAll(LogFileFormat::kScrambled, c.file, chunk);
            ASSERT_EQ(items.size(), 3u) << c.what << "\n" << Describe(items);
            EXPECT_EQ(items[0].text, kLines[0]) << c.what;
            EXPECT_EQ(items[1].kind, Kind::kDamage) << c.what;
            EXPECT_EQ(items[1].offset, second) << c.what;
            EXPECT_EQ(items[2].text, kLines[2]) << c.what;
            // The damage report's length plus the third line's length runs from the second record
            // to the end of the file. The parser therefore resumes exactly at the third record in
            // each case, whether fed whole or byte by byte.
            EXPECT_EQ(items[1].length + items[2].length + second, c.file.size()) << c.what;
        }
    }
}

// Flush hands out complete records but holds back a partial one while more bytes may come; only
// Finish turns the leftover into damage.
TEST(LogFileParser, CutOffLastRecordWaitsWhileFollowingAndIsReportedAtTheEnd) {
    auto file = ScrambledFile();
    const auto last = EncodeScrambledRecord(L"L:2, tail");
    const size_t at = file.size();
    LogFileParser parser(LogFileFormat::kScrambled);
    parser.Feed(file);
    parser.Feed(std::span(last).first(6));
    parser.Flush();
    EXPECT_EQ(parser.TakeItems().size(), 3u);  // complete records show at once

    parser.Feed(std::span(last).subspan(6));
    parser.Flush();
    auto items = parser.TakeItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, L"L:2, tail");

    parser.Feed(std::span(last).first(9));
    parser.Flush();
    EXPECT_TRUE(parser.TakeItems().empty());
    parser.Finish();
    items = parser.TakeItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, Kind::kDamage);
    // The leftover 9 bytes start right after the completed tail record, at at + last.size().
    EXPECT_EQ(items[0].offset, at + last.size());
    EXPECT_EQ(items[0].length, 9u);
}

// A zero unit inside a plain line yields a damage report and U+FFFD in its place; the rest of the
// line is kept.
TEST(LogFileParser, NulUnitsInAPlainLineAreReported) {
    auto file = Bom();
    Add(file, EncodePlainLine(std::wstring(L"L:1, a\0b", 8)));
    const auto items = ReadAll(LogFileFormat::kPlain, file);
    ASSERT_EQ(items.size(), 2u) << Describe(items);
    EXPECT_EQ(items[0].kind, Kind::kDamage);
    EXPECT_EQ(items[1].text,
              L"L:1, a\xFFFD"
              L"b");
}

// A line with a character above U+FFFF reads back as the same text from both
// formats, whatever the size of the host's wchar_t.
TEST(LogFileParser, TextAboveTheBasicPlaneReadsBackFromBothFormats) {
    const std::wstring line = L"L:1, [2024-01-02 03:04:05:006], , P:1, T:2, {Empty!}, A\U0001F600z";
    for (const LogFileFormat format : {LogFileFormat::kPlain, LogFileFormat::kScrambled}) {
        auto file = Bom();
        Add(file, format == LogFileFormat::kScrambled ? EncodeScrambledRecord(line)
                                                      : EncodePlainLine(line));
        const auto items = ReadAll(format, file);
        ASSERT_EQ(items.size(), 1u) << Describe(items);
        EXPECT_EQ(items[0].kind, Kind::kLine);
        EXPECT_EQ(items[0].offset, 2u);  // after the byte order mark
        EXPECT_EQ(ToUtf8(items[0].text), ToUtf8(line));
    }
}

// LevelOfLine reads the number after a leading "L:" and gives -1 when there is none. A filter
// level of -1 sets no limit, and a line without a level passes the level check. Text matches
// ignore case, and both conditions must hold.
TEST(LogFilter, LevelAndTextFilters) {
    const std::wstring l1 = L"L:1, [..], Fn, Open FAILED";
    const std::wstring l4 = L"L:4, [..], Fn, Enter";
    const std::wstring notice = L"Log file a renamed to b";
    EXPECT_EQ(LevelOfLine(l1), 1);
    EXPECT_EQ(LevelOfLine(L"L:12, x"), 12);
    EXPECT_EQ(LevelOfLine(notice), -1);
    EXPECT_EQ(LevelOfLine(L"L:x"), -1);

    LogFilter level{2, L""};
    EXPECT_TRUE(PassesFilter(level, l1));
    EXPECT_FALSE(PassesFilter(level, l4));
    EXPECT_TRUE(PassesFilter(level, notice));
    LogFilter text{-1, L"failed"};
    EXPECT_TRUE(PassesFilter(text, l1));
    EXPECT_FALSE(PassesFilter(text, l4));
    LogFilter both{4, L"enter"};
    EXPECT_TRUE(PassesFilter(both, l4));
    EXPECT_FALSE(PassesFilter(both, l1));
}

// A surrogate pair given as two units joins into one four-byte UTF-8 sequence. A high surrogate
// without its partner becomes U+FFFD (EF BF BD).
TEST(LogReaderText, Utf8Conversion) {
    EXPECT_EQ(ToUtf8(L"a\x00e9\x4e2d"), "a\xC3\xA9\xE4\xB8\xAD");
    EXPECT_EQ(ToUtf8(L"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(ToUtf8(L"\xD83Dx"), "\xEF\xBF\xBDx");
}

// Only files named for the component with .log or .enl, either bare or with a dash and a stamp,
// are kept. Rotated ones come oldest first by the time their stamp encodes, not in name order, and
// the two current files come last.
TEST(ComponentFiles, RotatedByStampOldestFirstThenCurrent) {
    const std::vector<ListedLogFile> listed{
        {L"Lookout.log", 50},
        {L"Lookout-01012027-000000000.log", 0},
        {L"Lookout-31122026-235959999.enl", 0},
        {L"Lookout.enl", 10},
        {L"Lookout3.logx", 0},
        {L"LookoutX.log", 0},
        {L"Lookout-02012026-000000000.log", 0},
        {L"Tally.log", 0},
    };
    EXPECT_EQ(OrderComponentFiles(listed, L"Lookout"),
              (std::vector<std::wstring>{
                  L"Lookout-02012026-000000000.log", L"Lookout-31122026-235959999.enl",
                  L"Lookout-01012027-000000000.log", L"Lookout.enl", L"Lookout.log"}));
}

}  // namespace
