/*
 * Checks that a log event reaches the platform event log only when the event-log switch in the
 * settings allows it. It also checks the type, category, identifier, strings and user SID that the
 * platform receives. The fixture points the seam's table of platform calls at recorders that
 * append each report to g_reports and count open sources, and clears the seam after each test.
 * Tests set the switch through logtest settings, call ReportLogEvent or a CLogWriter, and compare
 * what was recorded.
 */
#include "log/event_report.h"

#include "common/log_test_support.h"
#include "core/event_fields.h"
#include "core/write_log.h"
#include "log/log_writer.h"

#include <gtest/gtest.h>

namespace {

using namespace logging;

// What a report handed to the platform. Wine accepts reports but keeps none,
// so the platform calls are swapped for recorders here.
struct Reported {
    std::wstring source;
    WORD type;
    WORD category;
    DWORD id;
    std::vector<BYTE> sid;
    std::vector<std::wstring> strings;
};
// SetUp empties g_reports and sets g_reportResult back to TRUE before each test. g_openSources
// rises on each register and falls on each deregister, so TearDown's check for zero shows every
// opened source was closed.
std::vector<Reported> g_reports;
std::wstring g_registeredSource;
int g_openSources = 0;
BOOL g_reportResult = TRUE;

// Records the source name so FakeReport can stamp it on each report, and returns a fixed handle
// that the other fakes compare against.
HANDLE WINAPI FakeRegister(LPCWSTR server, LPCWSTR source) {
    EXPECT_EQ(server, nullptr);
    g_registeredSource = source;
    ++g_openSources;
    return reinterpret_cast<HANDLE>(0x4242);
}
BOOL WINAPI FakeReport(HANDLE h, WORD type, WORD category, DWORD id, PSID sid, WORD count,
                       DWORD dataSize, LPCWSTR* strings, LPVOID data) {
    EXPECT_EQ(h, reinterpret_cast<HANDLE>(0x4242));
    EXPECT_EQ(dataSize, 0u);
    EXPECT_EQ(data, nullptr);
    Reported r{g_registeredSource, type, category, id, {}, {}};
    // A null SID stays an empty vector; otherwise GetLengthSid gives the byte count to copy, so it
    // can be compared with OwnSid.
    if (sid) r.sid.assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + ::GetLengthSid(sid));
    for (WORD i = 0; i < count; ++i) r.strings.push_back(strings[i]);
    g_reports.push_back(r);
    // Returning g_reportResult lets a test make the platform call fail and check that
    // ReportLogEvent passes the failure on.
    return g_reportResult;
}
BOOL WINAPI FakeDeregister(HANDLE h) {
    EXPECT_EQ(h, reinterpret_cast<HANDLE>(0x4242));
    --g_openSources;
    return TRUE;
}
BOOL WINAPI FailingOpenToken(HANDLE, DWORD, PHANDLE) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// Reads this process's user SID through the same GetTokenUserSid the report uses; an empty vector
// means the read failed, which the EXPECT has already flagged.
std::vector<BYTE> OwnSid() {
    platform::HeapBlock sid;
    EXPECT_TRUE(GetTokenUserSid(sid));
    if (!sid) return {};
    const BYTE* p = sid.as<BYTE>();
    return {p, p + ::GetLengthSid(sid.get())};
}

class EventReport : public logtest::LogDirFixture {
  protected:
    void SetUp() override {
        LogDirFixture::SetUp();
        g_reports.clear();
        g_reportResult = TRUE;
        // Starting from the default table keeps the calls not replaced here, such as the token
        // calls, real.
        calls_ = DefaultEventLogCalls();
        calls_.registerEventSource = &FakeRegister;
        calls_.reportEvent = &FakeReport;
        calls_.deregisterEventSource = &FakeDeregister;
        EventLogCallsSeam().Swap(&calls_);
    }
    void TearDown() override {
        EventLogCallsSeam().Swap(nullptr);
        EXPECT_EQ(g_openSources, 0);
        LogDirFixture::TearDown();
    }
    // The table the seam points to while a test runs. A test that needs other
    // calls fills a table of its own and swaps it in whole.
    static inline EventLogCalls calls_{};
};

TEST_F(EventReport, SwitchMissingOrZeroReportsNothing) {
    EXPECT_FALSE(ReportLogEvent(kErrorWord, 0, L"T", L"m"));
    logtest::SetSetting(kEventLogSwitch, 0);
    EXPECT_FALSE(ReportLogEvent(kErrorWord, 0, L"T", L"m"));
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(EventReport, SwitchIsTheHighestLevelReportedAndBit31IsRequired) {
    struct Case {
        DWORD switchValue;
        uint32_t word;
        bool reported;
        WORD type;
        WORD category;
    } cases[] = {
        {1, 0x81300001, true, kEventError, 3},
        {1, 0x82200002, false, 0, 0},  // level 2 above the switch
        {2, 0x82200002, true, kEventWarning, 2},
        {2, 0x83000001, true, kEventInformation, 0},
        {4, 0x84100004, true, kEventAuditSuccess, 1},
        {4, 0x85700003, true, kEventAuditFailure, 7},
        {4, 0x8F900002, true, kEventInformation, 0},
        {4, 0x01300001, false, 0, 0},  // bit 31 clear
        {4, 3, false, 0, 0},
    };
    const std::vector<BYTE> sid = OwnSid();
    for (const auto& c : cases) {
        g_reports.clear();
        logtest::SetSetting(kEventLogSwitch, c.switchValue);
        EXPECT_EQ(ReportLogEvent(c.word, 0, L"Cls::Fn", L"text"), c.reported) << std::hex << c.word;
        ASSERT_EQ(g_reports.size(), c.reported ? 1u : 0u) << std::hex << c.word;
        if (!c.reported) continue;
        const Reported& r = g_reports[0];
        EXPECT_EQ(r.source, L"Pellmark Keywarden");
        EXPECT_EQ(r.type, c.type) << std::hex << c.word;
        EXPECT_EQ(r.category, c.category) << std::hex << c.word;
        EXPECT_EQ(r.id, kEventIdTagAndMessage);
        EXPECT_EQ(r.strings, (std::vector<std::wstring>{L"Cls::Fn", L"text"}));
        EXPECT_EQ(r.sid, sid);
    }
}

TEST_F(EventReport, StringsAndIdentifierFollowWhatIsPresent) {
    logtest::SetSetting(kEventLogSwitch, 1);
    // A null tag still gives two strings, the first empty, under the tag-and-message identifier; a
    // null message gives the tag-only identifier with one string; with neither, nothing is sent
    // and false comes back.
    EXPECT_TRUE(ReportLogEvent(kErrorWord, 9, nullptr, L"only message"));
    EXPECT_TRUE(ReportLogEvent(kErrorWord, 9, L"only tag", nullptr));
    EXPECT_FALSE(ReportLogEvent(kErrorWord, 9, nullptr, nullptr));
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].id, kEventIdTagAndMessage);
    EXPECT_EQ(g_reports[0].strings, (std::vector<std::wstring>{L"", L"only message"}));
    EXPECT_EQ(g_reports[1].id, kEventIdTagOnly);
    EXPECT_EQ(g_reports[1].strings, std::vector<std::wstring>{L"only tag"});
    g_reportResult = FALSE;
    EXPECT_FALSE(ReportLogEvent(kErrorWord, 0, L"T", L"m"));
}

TEST_F(EventReport, SwitchOfAnotherTypeReportsNothing) {
    platform::UniqueRegKey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, logtest::SettingsKey().c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key.get(), kEventLogSwitch, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"4"), 4);
    EXPECT_FALSE(ReportLogEvent(kErrorWord, 0, L"T", L"m"));
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(EventReport, WithoutASidTheEventIsStillWritten) {
    logtest::SetSetting(kEventLogSwitch, 1);
    // Copying calls_ keeps the recorders and replaces only the token call.
    EventLogCalls tokenless = calls_;
    tokenless.openProcessToken = &FailingOpenToken;
    zozad::ScopedSeam<const EventLogCalls*> seam(EventLogCallsSeam(), &tokenless);
    EXPECT_TRUE(ReportLogEvent(kErrorWord, 0, L"T", L"m"));
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_TRUE(g_reports[0].sid.empty());
}

TEST_F(EventReport, TheWriterReportsItsLinesMessage) {
    logtest::SetSetting(kEventLogSwitch, 1);
    CLogWriter w(kScribe);
    // Through the writer, the formatted message is reported and a null message becomes an empty
    // string; word 1, with bit 31 clear, is written to the file but not reported.
    logtest::Log(w, kErrorWord, 0, 12, L"Cls::Fn", L"failed with %d", 5);
    logtest::Log(w, kErrorWord, 0, 13, L"Cls::Fn", nullptr);
    logtest::Log(w, 1, 0, 14, L"Cls::Fn", L"not a candidate");
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].strings, (std::vector<std::wstring>{L"Cls::Fn", L"failed with 5"}));
    EXPECT_EQ(g_reports[1].strings, (std::vector<std::wstring>{L"Cls::Fn", L""}));
    EXPECT_EQ(logtest::ReadLines(Current()).size(), 3u);
}

}  // namespace
