/*
 * Drives CLogWriter against a real log folder and registry settings. It checks the line format,
 * the scrambled file kind, line truncation, the settings reread on the tenth call, rotation past
 * the size limit, pruning by creation time, planted links, failed renames and the cross-process
 * log mutex bound. Some tests run a child copy of this executable through DISABLED_ tests, so that
 * a held mutex, a squatted name or an older reported Windows version exists only in that process.
 * Helpers build the expected text after the stamp and pad a file to an exact size.
 */
#include "log/log_writer.h"

#include "common/child_process.h"
#include "common/log_test_support.h"
#include "core/log_record.h"
#include "core/write_log.h"
#include "platform/mutex_guard.h"
#include "platform/windows_version.h"

#include "platform/plain_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

namespace {

using logging::CLogWriter;
using logtest::Log;
using logtest::ReadLines;
using logtest::SetSetting;

class LogWriter : public logtest::LogDirFixture {};

// The pieces after the time, for this process and thread (Wine reports NT 6.1,
// so the session piece is the session id).
std::wstring Head(const wchar_t* tag, int line) {
    // Expected text after the stamp: two empty pieces, this process and thread, session 1, the
    // {Empty!} piece, then the tag only if it is non-null and the line number only if it is above
    // zero; Head(nullptr, 3) ends in "LN:3, " with no tag piece.
    return L", , P:" + std::to_wstring(::GetCurrentProcessId()) + L", T:" +
           std::to_wstring(::GetCurrentThreadId()) + L", S:1, {Empty!}, " +
           (tag ? std::wstring(tag) + L", " : L"") +
           (line > 0 ? L"LN:" + std::to_wstring(line) + L", " : L"");
}

// "L:<level>, [yyyy-mm-dd hh:mm:ss:mmm]" followed by `rest`.
void ExpectLine(const std::wstring& line, int level, const std::wstring& rest) {
    const std::wstring start = L"L:" + std::to_wstring(level) + L", [";
    ASSERT_EQ(line.substr(0, start.size()), start) << line;
    // The stamp is 23 characters, yyyy-mm-dd hh:mm:ss:mmm, so the dash sits at 4, the space at 10
    // and the millisecond colon at 19; only those separators are checked, not the digits.
    const std::wstring stamp = line.substr(start.size(), 23);
    EXPECT_EQ(stamp[4], L'-');
    EXPECT_EQ(stamp[10], L' ');
    EXPECT_EQ(stamp[19], L':');
    EXPECT_EQ(line.substr(start.size() + 23, 1), L"]");
    EXPECT_EQ(line.substr(start.size() + 24), rest) << line;
}

TEST_F(LogWriter, PlainFileGetsOneMarkAndLinesInTheAgentsFormat) {
    CLogWriter w(kScribe);
    // Error code 0x1f adds ", E:0x1f" after the message; the -5 on the third line adds no error
    // piece, and a null tag and message leave only the head.
    EXPECT_EQ(Log(w, logging::kErrorWord, 0x1f, 12, L"Cls::Fn", L"hello %s %d", L"x", 7), 1);
    EXPECT_EQ(Log(w, 1, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(Log(w, 1, -5, 3, nullptr, L"%0x", 255u), 1);

    const auto bytes = logtest::ReadBytes(Current());
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    const auto lines = ReadLines(Current());
    ASSERT_EQ(lines.size(), 3u);
    ExpectLine(lines[0], 1, Head(L"Cls::Fn", 12) + L"hello x 7, E:0x1f");
    ExpectLine(lines[1], 1, Head(nullptr, 0));
    ExpectLine(lines[2], 1, Head(nullptr, 3) + L"ff");
    size_t units = 0;
    // Each line counts its characters plus two for its line end, in two-byte units; this sum plus
    // the 2 mark bytes equals the file size only if no second mark was written.
    for (const auto& l : lines) units += l.size() + 2;
    EXPECT_EQ(bytes.size(), 2 + 2 * units);  // no second mark anywhere
}

TEST_F(LogWriter, ScrambledFileIsRecordsAfterTheMark) {
    SetSetting(L"LogObfuscationEnabled", 1);
    CLogWriter w(kScribe);
    EXPECT_EQ(Log(w, 1, 0, 1, L"T", L"abc"), 1);
    EXPECT_EQ(Log(w, 1, 0, 2, L"T", L"\x00e9\x4e2d"), 1);
    // With scrambling on, no plain .log file is made; Current(true) names the other kind of file.
    EXPECT_TRUE(logtest::ListNames(L"Scribe*.log").empty());
    const auto bytes = logtest::ReadBytes(Current(true));
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    const auto lines = ReadLines(Current(true));
    ASSERT_EQ(lines.size(), 2u);
    ExpectLine(lines[0], 1, Head(L"T", 1) + L"abc");
    ExpectLine(lines[1], 1, Head(L"T", 2) + L"\x00e9\x4e2d");
    // Right after the mark comes a little-endian 32-bit count; for a first line of k characters it
    // must be 2k, the line's bytes without a line end.
    const uint32_t n = bytes[2] | bytes[3] << 8 | bytes[4] << 16 | bytes[5] << 24;
    EXPECT_EQ(n, 2 * lines[0].size());
}

TEST_F(LogWriter, LongMessageIsCutAtTheLineBuffer) {
    CLogWriter w(kScribe);
    const std::wstring huge(30000, L'y');
    EXPECT_EQ(Log(w, 1, 7, 1, L"T", L"%s", huge.c_str()), 1);
    const auto lines = ReadLines(Current());
    ASSERT_EQ(lines.size(), 1u);
    // The 30000-character message is cut so the whole line, head included, is 20480 characters;
    // since the line still ends in 'y', the cut falls inside the message.
    EXPECT_EQ(lines[0].size(), 20480u);
    EXPECT_EQ(lines[0].back(), L'y');
}

TEST_F(LogWriter, DefaultsWriteOnlyLevelOne) {
    CLogWriter w(kScribe);
    // Defaults with no settings present: level 1, 1024 KiB files, no scrambling, 10 files, sync
    // on.
    const auto s = w.CurrentSettings();
    EXPECT_EQ(s.logLevel, 1);
    EXPECT_EQ(s.fileSizeKiB, 1024);
    EXPECT_EQ(s.obfuscation, 0);
    EXPECT_EQ(s.fileCount, 10);
    EXPECT_EQ(s.syncEnabled, 1);
    EXPECT_EQ(Log(w, logging::kErrorWord, 0, 1, L"T", L"error"), 1);
    EXPECT_EQ(Log(w, 2, 0, 1, L"T", L"failure"), logging::kLogFiltered);
    EXPECT_EQ(Log(w, 3, 0, 1, L"T", L"result"), logging::kLogFiltered);
    // Words 2, 3 and 0x80000004 all come back as kLogFiltered, and only the error line reaches the
    // file.
    EXPECT_EQ(Log(w, 0x80000004, 0, 1, L"T", L"trace"), logging::kLogFiltered);
    const auto lines = ReadLines(Current());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(L"error"), std::wstring::npos);
}

TEST_F(LogWriter, SyncOffWritesNothingButCountsTowardsTheSettingsRead) {
    SetSetting(L"LogSyncEnabled", 0);
    CLogWriter w(kScribe);
    // With sync off, each call still returns 1 yet no file appears; the change made after the
    // ninth call is read by the tenth, which writes the only line.
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(Log(w, 1, 0, i, L"T", L"call %d", i), 1);
    EXPECT_TRUE(logtest::ListNames(L"Scribe*").empty());
    SetSetting(L"LogSyncEnabled", 1);
    EXPECT_EQ(Log(w, 1, 0, 10, L"T", L"call 10"), 1);  // the tenth call reads the settings
    const auto lines = ReadLines(Current());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(L"call 10"), std::wstring::npos);
}

TEST_F(LogWriter, SettingsChangeIsSeenByTheTenthCall) {
    CLogWriter w(kScribe);
    SetSetting(L"LogLevel", 4);
    // The writer read level 1 when it was built, so level-3 calls stay filtered until the tenth
    // call rereads the settings and sees 4.
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(Log(w, 3, 0, i, L"T", L"x"), logging::kLogFiltered) << i;
    EXPECT_EQ(Log(w, 3, 0, 10, L"T", L"x"), 1);
    EXPECT_EQ(w.CurrentSettings().logLevel, 4);
    // A value of another type leaves the field as it was; no range is enforced.
    platform::UniqueRegKey key;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, logtest::SettingsKey().c_str(), 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.put()),
              ERROR_SUCCESS);
    ::RegSetValueExW(key.get(), L"LogLevel", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"), 4);
    SetSetting(L"LogFileCount", 0xFFFFFFFF);
    w.ReadSettings();
    EXPECT_EQ(w.CurrentSettings().logLevel, 4);
    // 0xFFFFFFFF is kept as the signed -1, with no clamp.
    EXPECT_EQ(w.CurrentSettings().fileCount, -1);
}

TEST_F(LogWriter, EverySettingChangedAfterTheNinthCallTakesEffectAtTheTenth) {
    CLogWriter w(kScribe);
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(Log(w, 3, 0, i, L"T", L"x"), logging::kLogFiltered) << i;
    SetSetting(L"LogLevel", 4);
    SetSetting(L"LogFileSize", 2048);
    SetSetting(L"LogObfuscationEnabled", 1);
    SetSetting(L"LogFileCount", 3);
    SetSetting(L"LogSyncEnabled", 0);
    EXPECT_EQ(w.CurrentSettings().logLevel, 1);
    // The reread comes before the level check, so this same call already passes at level 4.
    EXPECT_EQ(Log(w, 3, 0, 10, L"T", L"x"), 1);  // passes the new level at once
    auto s = w.CurrentSettings();
    EXPECT_EQ(s.logLevel, 4);
    EXPECT_EQ(s.fileSizeKiB, 2048);
    EXPECT_EQ(s.obfuscation, 1);
    EXPECT_EQ(s.fileCount, 3);
    EXPECT_EQ(s.syncEnabled, 0);

    // A value that no longer reads leaves its field alone but not the ones after it.
    for (int i = 11; i <= 19; ++i) Log(w, 3, 0, i, L"T", L"x");
    platform::UniqueRegKey key;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, logtest::SettingsKey().c_str(), 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.put()),
              ERROR_SUCCESS);
    ::RegDeleteValueW(key.get(), L"LogLevel");
    ::RegSetValueExW(key.get(), L"LogFileSize", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"), 4);
    // The deleted LogLevel and the string LogFileSize each keep their old field, yet the count and
    // sync values read after them still take effect on the twentieth call.
    SetSetting(L"LogFileCount", 5);
    SetSetting(L"LogSyncEnabled", 1);
    Log(w, 3, 0, 20, L"T", L"x");
    s = w.CurrentSettings();
    EXPECT_EQ(s.logLevel, 4);
    EXPECT_EQ(s.fileSizeKiB, 2048);
    EXPECT_EQ(s.obfuscation, 1);
    EXPECT_EQ(s.fileCount, 5);
    EXPECT_EQ(s.syncEnabled, 1);
}

// Writes a line whose message makes the file exactly `target` bytes long.
void FillTo(CLogWriter& w, const std::wstring& path, size_t target) {
    // Each line adds 2*(head + units + 2) bytes, and the new line's head is taken to match the
    // last one's, since tag, line, process and thread are the same and the stamp has a fixed
    // width. Example: size 300, head 80, target 1024 gives units = 724/2 - 2 - 80 = 280.
    const size_t size = logtest::ReadBytes(path).size();
    const auto lines = ReadLines(path);
    ASSERT_FALSE(lines.empty());
    const std::wstring& last = lines.back();
    const size_t head = last.find(L"LN:1, ") + 6;  // every line here has tag T and line 1
    // Keeps units from going negative: there must be room for at least a head and a line end.
    ASSERT_GT(target, size + 2 * (head + 2));
    const size_t units = (target - size) / 2 - 2 - head;
    Log(w, 1, 0, 1, L"T", L"%s", std::wstring(units, L'p').c_str());
}

TEST_F(LogWriter, RotatesOnlyWhenTheFileIsPastTheLimit) {
    SetSetting(L"LogFileSize", 1);
    CLogWriter w(kScribe);
    Log(w, 1, 0, 1, L"T", L"first");
    FillTo(w, Current(), 1024);
    // With a 1 KiB limit, a file of exactly 1024 bytes is not past it, so nothing has rotated yet.
    ASSERT_EQ(logtest::ReadBytes(Current()).size(), 1024u);
    EXPECT_EQ(logtest::ListNames(L"Scribe*.log"), std::vector<std::wstring>{L"Scribe.log"});

    Log(w, 1, 0, 1, L"T", L"x");  // 1024 + one more line: rotates
    const auto names = logtest::ListNames(L"Scribe*.log");
    ASSERT_EQ(names.size(), 2u);
    const std::wstring rotated = names[0];
    ASSERT_EQ(rotated.size(), std::wstring(L"Scribe-07122026-011919123.log").size()) << rotated;
    // The line that took the file past the limit was written before the rename, so the rotated
    // file holds all three lines.
    EXPECT_EQ(ReadLines(logtest::LogDir() + rotated).size(), 3u);
    const auto current = ReadLines(Current());
    ASSERT_EQ(current.size(), 1u);
    // The new current file starts with a note naming both full paths.
    EXPECT_EQ(current[0],
              L"Log file " + Current() + L" renamed to " + logtest::LogDir() + L"\\" + rotated);
    EXPECT_NE(Current().find(L"\\\\logs\\\\Scribe.log"), std::wstring::npos);
}

// Makes a file with some content; files made one after another get distinct
// creation times.
void MakeFile(const std::wstring& name) {
    // Only the two mark bytes are written; the 20 ms sleep keeps creation times distinct, so
    // pruning order follows the order of these calls.
    platform::UniqueFile f(::CreateFileW((logtest::LogDir() + name).c_str(), GENERIC_WRITE, 0,
                                         nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(f);
    DWORD n = 0;
    ::WriteFile(f.get(), "\xFF\xFE", 2, &n, nullptr);
    ::Sleep(20);
}

TEST_F(LogWriter, PruningKeepsTheNewestFilesOfTheCurrentKindOnly) {
    SetSetting(L"LogFileSize", 0);  // every line rotates
    // Created oldest first; the names deliberately disagree with creation order.
    MakeFile(L"Scribe-01012030-000000000.log");
    for (int i = 1; i <= 8; ++i)
        MakeFile(L"Scribe-0" + std::to_wstring(i) + L"012020-000000000.log");
    MakeFile(L"Scribe-01011999-000000000.enl");
    MakeFile(L"Scribe3.logx");
    CLogWriter w(kScribe);
    Log(w, 1, 0, 1, L"T", L"only line");  // 9 rotated + 1 rotated now + the new current: 11

    const auto logs = logtest::ListNames(L"Scribe*.log");
    // Ten .log names remain under the default count of 10, the current one included. The file
    // created first is removed despite its later-dated name, while the .enl and .logx files, of
    // other kinds, stay.
    EXPECT_EQ(logs.size(), 10u);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), L"Scribe-01012030-000000000.log"), 0);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), L"Scribe-01012020-000000000.log"), 1);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), L"Scribe.log"), 1);
    EXPECT_EQ(logtest::ListNames(L"Scribe3.logx").size(), 1u);
    EXPECT_EQ(logtest::ListNames(L"Scribe*.enl").size(), 1u);
}

TEST_F(LogWriter, FileCountZeroDeletesEveryFileOfTheKind) {
    SetSetting(L"LogFileSize", 0);
    SetSetting(L"LogFileCount", 0);
    MakeFile(L"Scribe-01011999-000000000.enl");
    CLogWriter w(kScribe);
    Log(w, 1, 0, 1, L"T", L"gone");
    // With a count of zero, every rotated .log is deleted and no .log name is left, while the .enl
    // file of the other kind is kept.
    EXPECT_TRUE(logtest::ListNames(L"Scribe*.log").empty());
    EXPECT_EQ(logtest::ListNames(L"Scribe*.enl").size(), 1u);
    Log(w, 1, 0, 1, L"T", L"next");                           // the next line starts a new file
    EXPECT_TRUE(logtest::ListNames(L"Scribe*.log").empty());  // ... and rotates it away again
}

// The file with this index shows what a planted link shows (Wine makes none
// here): it is never written, moved or deleted, and the rest of the writer's
// work goes on.
std::pair<DWORD, DWORD> g_plantedIndex{0, 0};
// Returns the real facts, but adds the reparse-point attribute for the one file whose index
// matches g_plantedIndex, so the writer sees that file as a link.
platform::FileFacts PlantedLink(HANDLE file) {
    platform::FileFacts facts = platform::ReadFileFacts(file);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file, &info) &&
        std::make_pair(info.nFileIndexHigh, info.nFileIndexLow) == g_plantedIndex)
        facts.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return facts;
}

TEST_F(LogWriter, LinksPlantedInTheFolderAreNeitherWrittenMovedNorDeleted) {
    SetSetting(L"LogFileSize", 0);  // every line rotates, and prunes every rotated file
    SetSetting(L"LogFileCount", 0);
    const std::wstring planted = L"Scribe-01012020-000000000.log";
    MakeFile(planted);
    {
        // Opened with no access rights, only to read the file index that PlantedLink compares
        // against.
        platform::UniqueFile f(::CreateFileW((logtest::LogDir() + L"\\" + planted).c_str(), 0,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        ASSERT_TRUE(f && ::GetFileInformationByHandle(f.get(), &info));
        g_plantedIndex = {info.nFileIndexHigh, info.nFileIndexLow};
    }
    zozad::ScopedSeam<platform::FileFactsReader> seam(platform::FileFactsSeam(), &PlantedLink);
    CLogWriter w(kScribe);
    Log(w, 1, 0, 1, L"T", L"a line");
    // The writer's own files went as ever; the planted one is still there.
    EXPECT_EQ(logtest::ListNames(L"Scribe*.log"), std::vector<std::wstring>{planted});
}

TEST_F(LogWriter, FailedRenameIsReportedInTheCurrentFile) {
    SetSetting(L"LogFileSize", 1);
    CLogWriter w(kScribe);
    Log(w, 1, 0, 1, L"T", L"first");
    // A reader that does not share deletion keeps the file from being renamed.
    platform::UniqueFile holder(::CreateFileW(Current().c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    // 600 characters take the file past the 1 KiB limit, so this line triggers a rotation whose
    // rename fails.
    Log(w, 1, 0, 1, L"T", L"%s", std::wstring(600, L'z').c_str());
    holder.reset();
    EXPECT_EQ(logtest::ListNames(L"Scribe*.log"), std::vector<std::wstring>{L"Scribe.log"});
    const auto lines = ReadLines(Current());
    ASSERT_EQ(lines.size(), 3u);
    const std::wstring prefix =
        L"Log file " + Current() + L" rename to " + logtest::LogDir() + L"\\Scribe-";
    EXPECT_EQ(lines[2].substr(0, prefix.size()), prefix) << lines[2];
    // Error 32 is the sharing violation caused by the holder; the note follows the two written
    // lines in the same file.
    EXPECT_TRUE(lines[2].ends_with(L".log failed, winerr 32")) << lines[2];
}

// Holds the mutex named in ZOZAD_TEST_HELD_MUTEX until ZOZAD_TEST_RELEASE is set.
TEST(DISABLED_LogMutexHolderChild, HoldsTheMutex) {
    wchar_t name[256] = {}, held[256] = {}, release[256] = {};
    ASSERT_TRUE(::GetEnvironmentVariableW(L"ZOZAD_TEST_HELD_MUTEX", name, 256));
    ASSERT_TRUE(::GetEnvironmentVariableW(L"ZOZAD_TEST_HELD", held, 256));
    ASSERT_TRUE(::GetEnvironmentVariableW(L"ZOZAD_TEST_RELEASE", release, 256));
    // Opens or creates the named mutex and takes it with a 0 ms wait; the guard holds it until
    // this function returns.
    platform::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name));
    ASSERT_TRUE(mutex);
    const platform::MutexGuard hold(mutex.get(), 0);
    ASSERT_TRUE(hold.Owned());
    platform::UniqueHandle heldEvent(::OpenEventW(EVENT_MODIFY_STATE, FALSE, held));
    platform::UniqueHandle releaseEvent(::OpenEventW(SYNCHRONIZE, FALSE, release));
    ASSERT_TRUE(heldEvent && releaseEvent);
    ::SetEvent(heldEvent.get());
    EXPECT_EQ(::WaitForSingleObject(releaseEvent.get(), 60000), WAIT_OBJECT_0);
}

// Anyone can create and hold the log mutex's name: a log call then gives up
// after its bound, drops its line and says so with the timeout result.
TEST_F(LogWriter, LogMutexHeldByAnotherProcessDropsTheLineWithinTheBound) {
    logtest::PrepareLogDir(L"Keywarden");
    CLogWriter w(7);
    const std::wstring pid = std::to_wstring(::GetCurrentProcessId());
    // The event names carry the parent's process id, so events of another run differ; the child
    // finds the names through the environment variables set below, which it inherits.
    const std::wstring held = L"Local\\ZozadLogMutexHeld" + pid;
    const std::wstring release = L"Local\\ZozadLogMutexRelease" + pid;
    platform::UniqueHandle heldEvent(::CreateEventW(nullptr, TRUE, FALSE, held.c_str()));
    platform::UniqueHandle releaseEvent(::CreateEventW(nullptr, TRUE, FALSE, release.c_str()));
    ::SetEnvironmentVariableW(L"ZOZAD_TEST_HELD_MUTEX",
                              (L"Global\\" + w.ComponentName() + L"_LogMutex").c_str());
    ::SetEnvironmentVariableW(L"ZOZAD_TEST_HELD", held.c_str());
    ::SetEnvironmentVariableW(L"ZOZAD_TEST_RELEASE", release.c_str());
    const testutil::ChildTestReport report;
    std::wstring cmd =
        L"\"" + testutil::SelfPath() + L"\" " + report.Args(L"DISABLED_LogMutexHolderChild.*");
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &si, &pi));
    platform::UniqueHandle child(pi.hProcess);
    platform::UniqueHandle thread(pi.hThread);
    // The log call must come only after the child holds the mutex, or it would not have to wait.
    ASSERT_EQ(::WaitForSingleObject(heldEvent.get(), 60000), WAIT_OBJECT_0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Log(w, logging::kErrorWord, 0, 1, L"Held", L"dropped line"),
              logging::kLogMutexTimeout);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The call waits about the bound: at most 100 ms short of it and under 5 s past it.
    EXPECT_GE(waited, std::chrono::milliseconds(logging::kLogMutexWaitMs - 100));
    EXPECT_LT(waited, std::chrono::milliseconds(logging::kLogMutexWaitMs + 5000));

    ::SetEvent(releaseEvent.get());
    ASSERT_EQ(::WaitForSingleObject(child.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(child.get(), &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(report.Problem(), "");
    // Once the child has exited and the mutex is free, the next line is written, and the dropped
    // line never reaches the file.
    EXPECT_EQ(Log(w, logging::kErrorWord, 0, 1, L"Held", L"written line"), 1);
    const auto lines = ReadLines(logtest::LogDir() + L"\\Keywarden.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with(L"written line"));
    for (const auto& l : lines) EXPECT_EQ(l.find(L"dropped line"), std::wstring::npos);
}

TEST_F(LogWriter, WriteLogReachesTheComponentsFile) {
    logtest::PrepareLogDir(L"Keywarden");
    // WriteLog picks the writer by component number: 7 writes to Keywarden.log, and component 0
    // filters a level-3 word under the default settings.
    EXPECT_EQ(WriteLog(7, logging::kErrorWord, 0, 5, L"Any", L"to keywarden"), 1);
    const auto lines = ReadLines(logtest::LogDir() + L"\\Keywarden.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(L"Any, LN:5, to keywarden"), std::wstring::npos);
    EXPECT_EQ(WriteLog(0, 3, 0, 5, L"Any", L"filtered"), logging::kLogFiltered);
}

}  // namespace

namespace {

TEST(LogWriterSlots, EveryThreadGetsTheOneWriterOfAComponent) {
    // Components 0 to 2 only: Tally's mutex name must stay unused in this
    // process for the test without a mutex.
    std::vector<logging::CLogWriter*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back(
            [&seen, i] { seen[i] = logging::GetLogWriter(static_cast<int32_t>(i % 3)); });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_NE(seen[i], nullptr);
        EXPECT_EQ(seen[i], logging::GetLogWriter(static_cast<int32_t>(i % 3)));
        EXPECT_EQ(seen[i]->ComponentName(),
                  Device::Config::GetDeploymentOption(static_cast<int32_t>(i % 3)).componentName);
    }
    EXPECT_EQ(logging::GetLogWriter(5), nullptr);
}

// Runs in a fresh process: the mutex name must not be in use yet.
TEST(DISABLED_LogWriterWithoutMutexChild, LinesAreStillWritten) {
    // The mutex name is taken by another kind of object, so the writer gets no
    // mutex; its waits fail and it writes without serialisation.
    platform::UniqueHandle squatter(
        ::CreateEventW(nullptr, TRUE, FALSE, L"Global\\Tally_LogMutex"));
    ASSERT_TRUE(squatter);
    logging::CLogWriter w(3);
    EXPECT_EQ(Log(w, 1, 0, 1, L"T", L"unserialised"), 1);
    const auto lines = ReadLines(logtest::LogDir() + L"\\Tally.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(L"unserialised"));
}

TEST(LogWriterWithoutMutex, LinesAreStillWritten) {
    // Clears the settings and prepares the Tally folder for the child, then prepares it again
    // after the child has written its line.
    logtest::ClearSettings();
    logtest::PrepareLogDir(L"Tally");
    EXPECT_EQ(
        testutil::RunChildTest(testutil::SelfPath(), L"DISABLED_LogWriterWithoutMutexChild.*"), 0);
    logtest::PrepareLogDir(L"Tally");
}

// Runs in a copy of this executable that Wine presents as Windows XP, where
// the session piece depends on the "Local\LUSPEnabled" event.
TEST(DISABLED_SessionTextChild, DesktopNameOnlyWhileTheEventExists) {
    ASSERT_FALSE(IsWindowsVersion6());
    // Before the event exists, the session piece on this version is empty.
    EXPECT_EQ(logging::SessionText(), L"");
    platform::UniqueHandle lusp(::CreateEventW(nullptr, TRUE, FALSE, L"Local\\LUSPEnabled"));
    ASSERT_TRUE(lusp);
    wchar_t desktop[256] = {};
    DWORD needed = 0;
    // The byte size passed is two bytes short of the zeroed buffer, so the name always keeps a
    // terminating zero.
    ASSERT_TRUE(::GetUserObjectInformationW(::GetThreadDesktop(::GetCurrentThreadId()), UOI_NAME,
                                            desktop, sizeof(desktop) - 2, &needed));
    EXPECT_FALSE(std::wstring(desktop).empty());
    EXPECT_EQ(logging::SessionText(), desktop);
}

TEST(SessionText, SessionIdOnVersion6AndDesktopOrNothingElsewhere) {
    ASSERT_TRUE(IsWindowsVersion6());
    EXPECT_EQ(logging::SessionText(), L"1");  // the prefix's session id, in hex

    const std::wstring self = testutil::SelfPath();
    // The copy's file name is what the Wine AppDefaults key matches, so only this child sees the
    // winxp version; 12 bytes hold "winxp" and its terminator.
    const std::wstring copy =
        self.substr(0, self.find_last_of(L'\\') + 1) + L"sessiontext_xp_probe.exe";
    ASSERT_TRUE(::CopyFileW(self.c_str(), copy.c_str(), FALSE));
    const wchar_t* key = L"Software\\Wine\\AppDefaults\\sessiontext_xp_probe.exe";
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Version", REG_SZ, L"winxp", 12),
              ERROR_SUCCESS);
    // The key and the copy are removed before the exit code is checked, so a failing child still
    // leaves nothing behind.
    const int code = testutil::RunChildTest(copy, L"DISABLED_SessionTextChild.*");
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key);
    ::DeleteFileW(copy.c_str());
    EXPECT_EQ(code, 0);
}

}  // namespace
