// The log writer's process stops dead at every file call of a workload in
// turn: for N = 1, 2, ... the Nth call into the log folder and every later one
// leave the disk as it is (a write at the crash may have put a part of its
// line first), until the workload completes without reaching N. The workload
// starts on a file that an earlier crash left with a part of a line at its
// end, and writes lines that rotate the file at a small size and prune old
// files. After each crash every file of the folder reads back as whole lines,
// but for a line cut off at the end of the current file (the one in flight, or
// the earlier one not yet cut away), which the reader reports as cut off; every
// line the writer had finished is there once. Then a fresh writer (the
// restarted process) writes on, and every file reads back with no damage.
#include "log/log_writer.h"

#include "common/file_faults.h"
#include "common/log_test_support.h"
#include "core/log_file_parser.h"
#include "core/log_record.h"
#include "core/write_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using logging::CLogWriter;
using logging::LogReadItem;
using logtest::Log;
using logtest::SetSetting;

constexpr int kLines = 7;
constexpr wchar_t kEarlier[] = L"a line before the workload";

std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

// Waits for the clock's next millisecond: lines a millisecond apart rotate
// to distinct names, so every run of the workload makes the same calls.
void NextMillisecond() {
    SYSTEMTIME start{}, now{};
    ::GetLocalTime(&start);
    do ::GetLocalTime(&now);
    while (now.wMilliseconds == start.wMilliseconds && now.wSecond == start.wSecond);
}

// Messages of differing lengths, each told apart by its number.
std::wstring Message(int i) {
    return L"line " + std::to_wstring(i) + L" " +
           std::wstring(180 + 47 * i % 90, static_cast<wchar_t>(L'a' + i));
}

class LogWriterCrash : public logtest::LogDirFixture {
  protected:
    // Settings for a file that rotates every few lines and keeps four
    // files, two old rotated files that the workload prunes, and a current
    // file whose end the workload cuts off first.
    void Prepare(bool scrambled) {
        logtest::ClearSettings();
        logtest::PrepareLogDir(Component());
        SetSetting(L"LogFileSize", 1);
        SetSetting(L"LogFileCount", 4);
        SetSetting(L"LogObfuscationEnabled", scrambled ? 1 : 0);
        const std::wstring ext = scrambled ? L".enl" : L".log";
        logtest::MakeRotated(L"Scribe-01012020-000000000" + ext);
        logtest::MakeRotated(L"Scribe-02012020-000000000" + ext);
        // The current file as an earlier crash left it: a whole line, then a
        // part of the next one.
        std::vector<uint8_t> bytes(std::begin(logging::kByteOrderMark),
                                   std::end(logging::kByteOrderMark));
        for (const wchar_t* message : {kEarlier, L"dying"}) {
            const std::wstring line =
                std::wstring(L"L:1, [2026-01-01 00:00:00:000], , T, ") + message;
            const std::vector<uint8_t> record =
                scrambled ? logging::EncodeScrambledRecord(line) : logging::EncodePlainLine(line);
            bytes.insert(bytes.end(), record.begin(),
                         record.begin() + static_cast<std::ptrdiff_t>(message == kEarlier
                                                                          ? record.size()
                                                                          : record.size() / 2));
        }
        std::ofstream(Narrow(Current(scrambled)), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // Reads every file of the component: each message of `finished` must be
    // in exactly one whole line, `inFlight` (when set) in at most one line,
    // whole or cut off. Damage is accepted only when `cutEndAllowed`, and only
    // as a cut-off end of the current file.
    void CheckFiles(bool scrambled, const std::vector<std::wstring>& finished,
                    const std::optional<std::wstring>& inFlight, bool cutEndAllowed,
                    const std::string& where) {
        const std::wstring current = scrambled ? L"Scribe.enl" : L"Scribe.log";
        std::map<std::wstring, int> seen;
        for (const std::wstring& name : logtest::ListNames(L"Scribe*")) {
            const std::vector<uint8_t> bytes = logtest::ReadBytes(logtest::LogDir() + name);
            logging::LogFileParser parser(name.ends_with(L".enl")
                                              ? logging::LogFileFormat::kScrambled
                                              : logging::LogFileFormat::kPlain);
            parser.Feed(bytes);
            parser.Finish();
            std::optional<uint64_t> cutAt;
            for (const LogReadItem& item : parser.TakeItems()) {
                if (item.kind == LogReadItem::Kind::kDamage) {
                    const bool cutEnd = item.offset + item.length == bytes.size() &&
                                        item.text.starts_with(L"cut-off");
                    EXPECT_TRUE(cutEndAllowed && cutEnd && name == current)
                        << where << ": " << Narrow(name) << " is damaged at " << item.offset
                        << " of " << bytes.size() << ": " << Narrow(item.text);
                    cutAt = item.offset;
                    continue;
                }
                if (cutAt && *cutAt == item.offset) continue;  // the cut-off text itself
                // One line each: none runs on into the next.
                EXPECT_TRUE(
                    (item.text.starts_with(L"L:1, [") || item.text.starts_with(L"Log file ")) &&
                    item.text.find(L"L:1, [", 1) == std::wstring::npos)
                    << where << ": " << Narrow(name) << " holds at " << item.offset << " the line "
                    << Narrow(item.text.substr(0, 300));
                for (const std::wstring& m : finished)
                    if (item.text.ends_with(m)) ++seen[m];
                if (inFlight && item.text.ends_with(*inFlight)) ++seen[*inFlight];
            }
        }
        for (const std::wstring& m : finished) {
            EXPECT_EQ(seen[m], 1) << where << ": the finished " << Narrow(m.substr(0, 7))
                                  << " is in " << seen[m] << " whole lines";
        }
        if (inFlight) {
            EXPECT_LE(seen[*inFlight], 1) << where << ": the line in flight is there twice";
        }
    }

    // One point: the workload with the crash at its `n`th file call, then the
    // restart.
    const char* CrashAt(bool scrambled, long n, testutil::Tear tear) {
        Prepare(scrambled);
        std::vector<std::wstring> finished = {kEarlier};
        std::optional<std::wstring> inFlight;
        const char* kind = nullptr;
        {
            CLogWriter w(kScribe);
            testutil::FileFault fault(logtest::LogDir(), 0);
            fault.Crash(n, tear);
            for (int i = 0; i < kLines && !fault.Crashed(); ++i) {
                inFlight = Message(i);
                EXPECT_EQ(Log(w, 1, 0, 1, L"T", L"%s", inFlight->c_str()), logging::kLogHandled);
                if (fault.Crashed()) break;
                finished.push_back(*inFlight);
                inFlight.reset();
                NextMillisecond();
            }
            kind = fault.CrashKind();
            // The stopped writer goes while the disk is still dead; it has no
            // file open between lines.
        }
        const std::string where = "crash at N=" + std::to_string(n) + " (" +
                                  (kind ? kind : "none") +
                                  (tear == testutil::Tear::kHalf        ? ", half written"
                                   : tear == testutil::Tear::kAllButOne ? ", all but a byte written"
                                                                        : "") +
                                  (scrambled ? ", scrambled)" : ", plain)");
        if (!kind) {
            // The whole workload ran: it rotated and pruned.
            EXPECT_GE(logtest::ListNames(L"Scribe-*").size(), 3u) << where << ": too few rotations";
            EXPECT_TRUE(logtest::ListNames(L"Scribe-0*2020-000000000.*").empty())
                << where << ": nothing was pruned";
        }
        CheckFiles(scrambled, finished, inFlight, true, where);

        // The restarted process writes on (keeping every file it finds).
        SetSetting(L"LogFileCount", 100);
        {
            CLogWriter next(kScribe);
            EXPECT_EQ(Log(next, 1, 0, 1, L"T", L"%s", L"after the restart"), logging::kLogHandled);
        }
        finished.push_back(L"after the restart");
        CheckFiles(scrambled, finished, inFlight, false, where + " after the restart");
        return kind;
    }

    void Sweep(bool scrambled) {
        const long points = testutil::CrashSweep(
            scrambled ? "log writer, scrambled" : "log writer, plain",
            [&](long n, testutil::Tear tear) { return CrashAt(scrambled, n, tear); });
        EXPECT_GT(points, 30) << "the workload made too few file calls to be swept";
    }
};

TEST_F(LogWriterCrash, PlainFilesReadAsWholeLinesAfterACrashAtEveryFileCallAndWritingGoesOn) {
    Sweep(false);
}

TEST_F(LogWriterCrash, ScrambledFilesReadAsWholeRecordsAfterACrashAtEveryFileCallAndWritingGoesOn) {
    Sweep(true);
}

// A writer in another process that dies in the middle of a line, holding the
// component's mutex, leaves the mutex abandoned: the writer that gets it next
// cuts the part of that line off before it writes, though it had checked the
// file's end before.
TEST_F(LogWriterCrash, AWriterThatDiedHoldingTheMutexLeavesNoPartOfItsLineBehind) {
    for (const bool scrambled : {false, true}) {
        const std::string where = scrambled ? "scrambled" : "plain";
        logtest::ClearSettings();
        logtest::PrepareLogDir(Component());
        SetSetting(L"LogObfuscationEnabled", scrambled ? 1 : 0);
        CLogWriter w(kScribe);
        EXPECT_EQ(Log(w, 1, 0, 1, L"T", L"before"), logging::kLogHandled);
        std::thread([&] {
            const platform::UniqueHandle mutex(
                ::OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\Scribe_LogMutex"));
            ASSERT_TRUE(mutex);
            ASSERT_EQ(::WaitForSingleObject(mutex.get(), INFINITE), WAIT_OBJECT_0);
            const std::wstring line = L"L:1, [2026-01-01 00:00:00:000], , P:1, T:1, dying";
            const std::vector<uint8_t> bytes =
                scrambled ? logging::EncodeScrambledRecord(line) : logging::EncodePlainLine(line);
            const platform::UniqueFile f(
                ::CreateFileW(Current(scrambled).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(f);
            DWORD put = 0;
            ASSERT_TRUE(::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size() / 2),
                                    &put, nullptr));
            // The thread ends holding the mutex.
        }).join();
        EXPECT_EQ(Log(w, 1, 0, 1, L"T", L"after"), logging::kLogHandled);
        const std::vector<std::wstring> lines = logtest::ReadLines(Current(scrambled));
        ASSERT_EQ(lines.size(), 2u) << where << ": " << Narrow(lines.back());
        EXPECT_TRUE(lines[0].ends_with(L"before")) << where << ": " << Narrow(lines[0]);
        EXPECT_TRUE(lines[1].ends_with(L"after") && lines[1].starts_with(L"L:1, ["))
            << where << ": " << Narrow(lines[1]);
    }
}

}  // namespace
