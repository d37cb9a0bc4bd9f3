/*
 * Checks the byte forms of log records. A scrambled record is the body length as two little-endian
 * bytes, then two zero bytes, then the UTF-16LE body XORed with a keystream from an 8-bit register
 * seeded by the length bytes. A plain line is UTF-16LE followed by CR LF. Further tests cover
 * building log paths, filtering listed names, choosing files to prune and deriving the event type
 * and category from a level word.
 */
#include "core/log_record.h"
#include "core/event_fields.h"

#include <gtest/gtest.h>

namespace {

using namespace logging;

// Each register step shifts right one bit and XORs in 0xB4 when the bit shifted out was 1; each
// stepped value masks one body byte, so the zero high bytes of the text expose the raw stream.
TEST(Keystream, ThreeCharacterLineMatchesHandComputedRecord) {
    // n = 6, s starts at 6 ^ 0 ^ 0xA6 = 0xA0; then 0x50 0x28 0x14 0x0A 0x05 0xB6.
    const std::vector<uint8_t> expected{6,    0,           0,    0,           0x61 ^ 0x50,
                                        0x28, 0x62 ^ 0x14, 0x0A, 0x63 ^ 0x05, 0xB6};
    const auto record = EncodeScrambledRecord(L"abc");
    EXPECT_EQ(record, expected);

    std::vector<uint8_t> body(record.begin() + 4, record.end());
    // Running the same stream over the body again, with the same length, undoes the XOR.
    ApplyKeystream(6, body);
    EXPECT_EQ(body, (std::vector<uint8_t>{'a', 0, 'b', 0, 'c', 0}));
}

TEST(Keystream, LongRecordsUseTheHighLengthByteInTheSeed) {
    const std::wstring line(300, L'Q');  // n = 600 = 0x258: register starts at 0x58 ^ 0x02 ^ 0xA6
    const auto record = EncodeScrambledRecord(line);
    // 300 characters make 600 body bytes, plus the 4-byte header.
    ASSERT_EQ(record.size(), 604u);
    EXPECT_EQ(record[0], 0x58);
    EXPECT_EQ(record[1], 0x02);
    uint8_t s = 0x58 ^ 0x02 ^ 0xA6;
    s = (s & 1) ? (s >> 1) ^ 0xB4 : s >> 1;
    EXPECT_EQ(record[4], static_cast<uint8_t>('Q' ^ s));
    std::vector<uint8_t> body(record.begin() + 4, record.end());
    ApplyKeystream(600, body);
    std::vector<uint8_t> plain;
    AppendUtf16Le(line, plain);
    EXPECT_EQ(body, plain);
}

TEST(PlainFormat, LineIsUtf16LeFollowedByCrLf) {
    EXPECT_EQ(EncodePlainLine(L"A\x20AC"),
              (std::vector<uint8_t>{0x41, 0, 0xAC, 0x20, 0x0D, 0, 0x0A, 0}));
}

// Paths join the directory, a backslash, the component and the extension without trimming
// separators the directory already ends with; the flag picks .enl over .log, and a rotated name
// inserts a dash and the stamp.
TEST(LogNames, PathsFollowTheDirectoryConvention) {
    const std::wstring dir = L"C:\\Program Files\\Orvantis\\\\logs\\";
    EXPECT_EQ(CurrentLogPath(dir, L"Keywarden", false),
              L"C:\\Program Files\\Orvantis\\\\logs\\\\Keywarden.log");
    EXPECT_EQ(CurrentLogPath(dir, L"Keywarden", true),
              L"C:\\Program Files\\Orvantis\\\\logs\\\\Keywarden.enl");
    EXPECT_EQ(RotatedLogPath(dir, L"Keywarden", L"07122026-011919123", false),
              L"C:\\Program Files\\Orvantis\\\\logs\\\\Keywarden-07122026-011919123.log");
    EXPECT_EQ(PruneSearchPattern(dir, L"Lookout", true),
              L"C:\\Program Files\\Orvantis\\\\logs\\\\Lookout*.enl");
}

TEST(LogNames, ListedNamesAreCheckedAgainForComponentAndExtension) {
    struct Case {
        const wchar_t* name;
        bool expected;
    } cases[] = {
        {L"Tally.log", true},        {L"Tally-07122026-011919123.log", true},
        {L"tally4.LOG", true},       {L"TALLY-01022024-030405006.LOG", true},
        {L"Tally3.logx", false},  // matched by the wildcard through its short name
        {L"Tally.log.old", false},   {L"Tally.enl", false},
        {L"Tal.log", false},         {L".log", false},
        {L"Other-Tally.log", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsComponentLogFile(c.name, L"Tally", L".log"), c.expected) << c.name;
}

TEST(Pruning, OldestByCreationTimeGoFirstAndOnlyOfTheCurrentExtension) {
    const std::vector<LogFileInfo> listed{
        {L"Scribe.log", 900},
        {L"Scribe-01012027-000000000.log", 300},  // name says old, creation says newer
        {L"Scribe-31122026-000000000.log", 400},
        {L"Scribe3.logx", 1},  // another kind of file: never counted
        {L"Scribe-02012027-000000000.log", 100},
        {L"Scribe-03012027-000000000.log", 300},  // same time as index 1, listed later
    };
    // Five files match, so keeping 2 prunes the three earliest created (100, 300 and 300), with
    // the tie broken by listing order; the indices refer to the listed vector.
    EXPECT_EQ(FilesToPrune(listed, L"Scribe", L".log", 2), (std::vector<size_t>{4, 1, 5}));
    EXPECT_TRUE(FilesToPrune(listed, L"Scribe", L".log", 5).empty());
    EXPECT_TRUE(FilesToPrune(listed, L"Scribe", L".enl", 0).empty());
    // Keeping none (or fewer than none) deletes every file of the kind, current one included.
    EXPECT_EQ(FilesToPrune(listed, L"Scribe", L".log", 0).size(), 5u);
    // A negative count prunes the same files as zero.
    EXPECT_EQ(FilesToPrune(listed, L"Scribe", L".log", -3).size(), 5u);
}

TEST(EventFields, LevelWordSelectsTypeAndCategory) {
    struct Case {
        uint32_t word;
        uint16_t type;
        uint16_t category;
    } cases[] = {
        {0x81300001, kEventError, 3},        {0x82200002, kEventWarning, 2},
        {0x83000001, kEventInformation, 0},  {0x84700001, kEventAuditSuccess, 7},
        {0x85800001, kEventAuditFailure, 0}, {0x80F00001, kEventInformation, 0},
        {0x86100001, kEventInformation, 1},  {0x8F000001, kEventInformation, 0},
    };
    for (const auto& c : cases) {
        // In these cases the low nibble of the top byte picks the type (1 to 5; others give
        // information) and the next nibble gives the category, where 8 and F give 0.
        EXPECT_EQ(EventTypeOf(c.word), c.type) << std::hex << c.word;
        EXPECT_EQ(EventCategoryOf(c.word), c.category) << std::hex << c.word;
    }
    EXPECT_TRUE(IsEventCandidate(0x81300001));
    // 0x01300001 differs from the first word only in the top bit and is not a candidate.
    EXPECT_FALSE(IsEventCandidate(0x01300001));
    EXPECT_FALSE(SwitchAllowsLevel(0, 0x81300001));
    EXPECT_TRUE(SwitchAllowsLevel(1, 0x81300001));
    EXPECT_FALSE(SwitchAllowsLevel(1, 0x82200002));
    EXPECT_TRUE(SwitchAllowsLevel(0xFFFFFFFF, 0x8000FFFF));
}

}  // namespace
