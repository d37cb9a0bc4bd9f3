// The log reader tool, run the way a support engineer runs it, on files the
// library wrote.
#include "common/child_process.h"
#include "common/log_test_support.h"
#include "common/planted_text.h"
#include "core/log_record.h"
#include "log/log_writer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

namespace {

// Narrows each wide character by keeping only its low byte, so the result matches the input only
// for ASCII text; it is used for trace labels and for expected paths.
std::string Ascii(const std::wstring& text) {
    std::string out;  // paths and switches here are ASCII
    for (const wchar_t c : text) out += static_cast<char>(c);
    return out;
}

// Cuts the test executable's own path after its last backslash and appends the tool's name, so
// logreader.exe has to sit beside the test binary; with no backslash, npos + 1 wraps to 0 and only
// the bare name is left.
std::wstring ReaderExe() {
    const std::wstring self = testutil::SelfPath();
    return self.substr(0, self.find_last_of(L'\\') + 1) + L"logreader.exe";
}

// A running logreader whose standard output is collected.
class ReaderProcess {
  public:
    // Sends both standard output and standard error of the child into one pipe, so usage errors
    // and log lines reach Output interleaved in the order the child wrote them. If the pipe or the
    // process cannot be created, the constructor returns early, process_ stays empty and Started
    // reports false.
    explicit ReaderProcess(const std::wstring& args) {
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        HANDLE read = nullptr, write = nullptr;
        if (!::CreatePipe(&read, &write, &sa, 0)) return;
        read_.reset(read);
        platform::UniqueHandle writeEnd(write);
        ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
        const std::wstring exe = ReaderExe();
        std::wstring cmd = L"\"" + exe + L"\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = write;
        si.hStdError = write;
        si.hStdInput = nullptr;
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &si, &pi))
            return;
        process_.reset(pi.hProcess);
        platform::UniqueHandle thread(pi.hThread);
        // The parent's copy of the write end has to close once the child holds its own; while it
        // stays open, ReadFile never reports the end of the pipe, and the pump thread, and so Wait
        // and Stop, would never finish.
        writeEnd.reset();
        // Reads until ReadFile fails or returns zero bytes, which happens once every write end is
        // closed. It appends under lock_ so that WaitFor and Output can look at partial output
        // while the child is still running.
        pump_ = std::thread([this] {
            char buf[4096];
            DWORD got = 0;
            while (::ReadFile(read_.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
                std::lock_guard guard(lock_);
                out_.append(buf, got);
            }
        });
    }
    // Runs Stop on destruction, so a test that fails early never leaves the tool running or a
    // joinable thread behind.
    ~ReaderProcess() { Stop(); }
    bool Started() const { return process_.valid(); }
    // Waits for the exit; -1 on time-out.
    int Wait(DWORD ms = 60000) {
        // On a time-out it returns -1 and does not join the pump; the thread is joined later by
        // Stop in the destructor.
        if (::WaitForSingleObject(process_.get(), ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(process_.get(), &code);
        // The join comes after the exit, so Output then holds everything the child wrote before it
        // ended.
        if (pump_.joinable()) pump_.join();
        return static_cast<int>(code);
    }
    // Terminating the child and then waiting up to 10 s closes its end of the pipe, which lets the
    // join below return. This is the only way a --follow run ends.
    void Stop() {
        if (process_) {
            ::TerminateProcess(process_.get(), 0);
            ::WaitForSingleObject(process_.get(), 10000);
        }
        if (pump_.joinable()) pump_.join();
    }
    // Returns a copy taken under the lock, because the pump thread may be appending at the same
    // moment.
    std::string Output() {
        std::lock_guard guard(lock_);
        return out_;
    }
    // Looks every 50 ms and counts only the sleeps, so the real wait can run past ms; for example,
    // 10000 ms allows up to 200 looks.
    bool WaitFor(const std::string& text, DWORD ms) {
        for (DWORD waited = 0; waited < ms; waited += 50) {
            if (Output().find(text) != std::string::npos) return true;
            ::Sleep(50);
        }
        return false;
    }

  private:
    // Stays empty when the start failed; Started tests exactly this.
    platform::UniqueHandle process_;
    platform::UniqueHandle read_;
    std::thread pump_;
    // Guards out_ between the pump thread and the callers of Output.
    std::mutex lock_;
    std::string out_;
};

// Splits only on '\n', so a "\r\n" line keeps its '\r'; a last line without a newline still
// counts, and empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The numbers of the "entry N" lines, in output order.
std::vector<int> EntryNumbers(const std::string& output) {
    // regex_match has to cover the whole line, so the digits must be the line's last characters;
    // for example, "L:1, T, entry 12" gives 12.
    static const std::regex entry(".*, entry ([0-9]+)$");
    std::vector<int> numbers;
    for (const auto& line : SplitLines(output)) {
        std::smatch m;
        if (std::regex_match(line, m, entry)) numbers.push_back(std::stoi(m[1]));
    }
    return numbers;
}

// Gives 0 to n-1 in order, which is the sequence the writers log; Range(0) is empty.
std::vector<int> Range(int n) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = i;
    return v;
}

std::wstring Quoted(const std::wstring& s) {
    std::wstring q = s;
    if (!q.empty() && q.back() == L'\\') q += L'\\';  // a trailing backslash would escape the quote
    return L"\"" + q + L"\"";
}

class LogReaderTool : public logtest::LogDirFixture {
  protected:
    std::wstring Component() const override { return L"Lookout"; }
    // The component number given to CLogWriter in every test of this fixture.
    static constexpr int32_t kLookout = 2;
};

// Uses the --dir and component form, which must read every one of the component's files, oldest
// first, so that the entries come out as 0 to 39 with none missing or repeated.
TEST_F(LogReaderTool, ReadsAComponentsScrambledFilesOldestFirst) {
    logtest::SetSetting(L"LogObfuscationEnabled", 1);
    logtest::SetSetting(L"LogFileSize", 1);
    logging::CLogWriter w(kLookout);
    for (int i = 0; i < 40; ++i) logtest::Log(w, 1, 0, 1, L"T", L"entry %d", i);
    // More than two files proves that rotation really happened; otherwise the ordering check would
    // pass on a single file.
    ASSERT_GT(logtest::ListNames(L"Lookout-*.enl").size(), 2u);

    ReaderProcess reader(L"--dir " + Quoted(logtest::LogDir()) + L" Lookout");
    ASSERT_TRUE(reader.Started());
    // Per the usage text checked below, 0 means everything was read cleanly.
    EXPECT_EQ(reader.Wait(), 0) << reader.Output();
    const std::string out = reader.Output();
    EXPECT_EQ(EntryNumbers(out), Range(40)) << out;
    EXPECT_NE(out.find(" renamed to "), std::string::npos);
}

// LogLevel 4 makes the writer keep all three levels. The reader's --level 2 then has to drop level
// 3, --text has to match "needle" regardless of case (NEEDLE is kept), and "hay" has to be
// dropped.
TEST_F(LogReaderTool, FiltersByLevelAndTextAndPrintsUtf8) {
    logtest::SetSetting(L"LogLevel", 4);
    logging::CLogWriter w(kLookout);
    logtest::Log(w, 1, 0, 1, L"T", L"level one NEEDLE \x00e9");
    logtest::Log(w, 2, 0, 1, L"T", L"level two needle");
    logtest::Log(w, 3, 0, 1, L"T", L"level three needle");
    logtest::Log(w, 1, 0, 1, L"T", L"level one hay");
    ReaderProcess reader(L"--level 2 --text needle " + Quoted(Current()));
    ASSERT_EQ(reader.Wait(), 0);
    const auto lines = SplitLines(reader.Output());
    ASSERT_EQ(lines.size(), 2u) << reader.Output();
    // The wide character U+00E9 has to come out as its UTF-8 bytes C3 A9.
    EXPECT_TRUE(lines[0].ends_with("level one NEEDLE \xC3\xA9")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("level two needle")) << lines[1];
}

// Lines planted in files of both formats, and a file name holding a
// bidirectional override, reach the terminal only as readable escapes; letters
// of any script come out as they are.
TEST_F(LogReaderTool, PlantedTextComesOutEscapedAndLettersAsTheyAre) {
    std::vector<std::wstring> lines;
    for (const testutil::PlantedText& p : testutil::kPlantedTexts)
        lines.push_back(L"L:1, Planted, " + p.text);
    const std::wstring plain = logtest::LogDir() + L"Lookout-planted\x202egol.log";
    const std::wstring scrambled = Current(true);
    logtest::WriteLogFile(plain, lines, false);
    // A scrambled record has a length of its own, so it can hold line breaks.
    lines.push_back(L"L:1, Planted, one\r\nL:1, forged");
    logtest::WriteLogFile(scrambled, lines, true);

    ReaderProcess reader(Quoted(plain) + L" " + Quoted(scrambled));
    EXPECT_EQ(reader.Wait(), 0);
    const std::string out = reader.Output();
    EXPECT_EQ(testutil::RawCharacterIn(out), "") << out;
    std::string shown;
    for (const testutil::PlantedText& p : testutil::kPlantedTexts)
        shown += "L:1, Planted, " + logging::ToUtf8(p.shown) + "\n";
    // Each file gets a "==> path <==" header. The forged CR LF is printed as \x0D\x0A, so "L:1,
    // forged" never shows up as a line of its own.
    EXPECT_EQ(out, "==> " + logging::ToUtf8(logtest::LogDir()) +
                       "Lookout-planted\\u202Egol.log <==\n" + shown + "==> " +
                       logging::ToUtf8(scrambled) + " <==\n" + shown +
                       "L:1, Planted, one\\x0D\\x0AL:1, forged\n");
}

TEST_F(LogReaderTool, BadArgumentsAndUnreadableFilesGetOneLineAndExitTwo) {
    const std::wstring missing = logtest::LogDir() + L"missing.log";
    const struct {
        std::wstring args;
        std::string line;
    } cases[] = {
        {L"--level x " + Quoted(Current()),
         "logreader: 'x' is not a level (a number from 0 to 65535)\n"},
        {L"--text", "logreader: --text needs a value\n"},
        {L"--colour red x.log",
         "logreader: unknown option '--colour' (--level, --text, --follow or --dir)\n"},
        {L"", "logreader: no log file or component given\n"},
    };
    for (const auto& c : cases) {
        // Labels any failure with its case's arguments; the empty-arguments case gets an empty
        // label.
        SCOPED_TRACE(Ascii(c.args));
        ReaderProcess bad(c.args);
        EXPECT_EQ(bad.Wait(), 2);
        EXPECT_EQ(bad.Output(), c.line);
    }
    // A system error in the system's words, with its code.
    ReaderProcess reader(Quoted(missing));
    // A missing file ends with exit code 2 like bad usage, not with the damage code 1.
    EXPECT_EQ(reader.Wait(), 2);
    const std::string out = reader.Output();
    const std::string prefix = "logreader: cannot open " + Ascii(missing) + ": ";
    // rfind with position 0 succeeds only at the start, which makes it a starts-with test.
    EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
    EXPECT_GT(out.size(), prefix.size() + 5) << out;  // the message text itself
    // 2 is the Windows code for a file that was not found.
    EXPECT_TRUE(out.ends_with(" (2)\n")) << out;
}

TEST_F(LogReaderTool, HelpPrintsUsageWithExamplesAndExitsZero) {
    // Both the --help and the /? spellings must print the same usage text.
    for (const wchar_t* args : {L"--help", L"/?"}) {
        ReaderProcess help(args);
        EXPECT_EQ(help.Wait(), 0);
        const std::string out = help.Output();
        EXPECT_EQ(out.rfind("usage: logreader", 0), 0u) << out;
        EXPECT_NE(out.find("logreader --level 3 Keywarden"), std::string::npos) << out;
        EXPECT_NE(out.find("0 read cleanly, 1 damage was reported, 2 bad usage"), std::string::npos)
            << out;
    }
}

TEST_F(LogReaderTool, ReportsDamageWithItsOffsetAndReadsOn) {
    logtest::SetSetting(L"LogObfuscationEnabled", 1);
    logging::CLogWriter w(kLookout);
    for (int i = 0; i < 3; ++i) logtest::Log(w, 1, 0, 1, L"T", L"entry %d", i);
    const std::wstring path = Current(true);
    std::vector<uint8_t> bytes = logtest::ReadBytes(path);
    // The code takes bytes 2 and 3 as the low half of the first record's little-endian length,
    // after a 2-byte prefix and a 4-byte length field. For example, a length of 50 puts the second
    // record at 2 + 4 + 50 = 56, and byte 59 becomes the top byte of that record's length.
    const size_t second = 2 + 4 + (bytes[2] | bytes[3] << 8);
    bytes[second + 3] = 0x40;  // the second record's length is now absurd
    {
        platform::UniqueFile f(
            ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr));
        DWORD n = 0;
        ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    }
    ReaderProcess reader(Quoted(path));
    EXPECT_EQ(reader.Wait(), 1);  // done, with the damage as its caveat
    const std::string out = reader.Output();
    // Entry 1 sits in the damaged record, so reading on means the reader picks up again at entry
    // 2.
    EXPECT_EQ(EntryNumbers(out), (std::vector<int>{0, 2})) << out;
    EXPECT_NE(out.find("logreader: damage in "), std::string::npos) << out;
    // The offset has to be printed in decimal as the byte offset of the damaged record.
    EXPECT_NE(out.find(" at offset " + std::to_string(second) + " "), std::string::npos) << out;
}

// File size 1 makes the writer rotate often. The reader starts after entry 0 exists and is
// confirmed to be running before any more lines are written.
TEST_F(LogReaderTool, FollowKeepsPrintingAcrossRotations) {
    logtest::SetSetting(L"LogFileSize", 1);
    logging::CLogWriter w(kLookout);
    logtest::Log(w, 1, 0, 1, L"T", L"entry %d", 0);
    ReaderProcess reader(L"--follow --dir " + Quoted(logtest::LogDir()) + L" Lookout");
    ASSERT_TRUE(reader.Started());
    ASSERT_TRUE(reader.WaitFor("entry 0", 10000)) << reader.Output();
    for (int i = 1; i < 60; ++i) {
        logtest::Log(w, 1, 0, 1, L"T", L"entry %d", i);
        ::Sleep(i % 20 == 0 ? 300 : 5);  // sometimes several rotations between two looks
    }
    EXPECT_TRUE(reader.WaitFor("entry 59", 10000)) << reader.Output();
    ::Sleep(300);
    // This is what ends the --follow run; the sleep before it lets any late repeats show up so the
    // check below can catch them.
    reader.Stop();
    // More than three .log files shows that several rotations happened while the reader was
    // following.
    ASSERT_GT(logtest::ListNames(L"Lookout-*.log").size(), 3u);
    // Each number appears exactly once and in order, so no line was lost or printed twice across
    // rotations.
    EXPECT_EQ(EntryNumbers(reader.Output()), Range(60)) << reader.Output();
}

}  // namespace
