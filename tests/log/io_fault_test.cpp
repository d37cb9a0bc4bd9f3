// Every file call of the log writer fails in turn: for N = 1, 2, ... the Nth
// call into the log folder fails with a realistic error until the log call
// completes without reaching N. At every point: the call answers, no file
// handle is left open, every file in the folder reads back without a torn
// line, and the next line after the fault reaches the folder whole.
#include "log/log_writer.h"

#include "common/file_faults.h"
#include "common/log_test_support.h"
#include "core/write_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using logging::CLogWriter;
using logtest::Log;
using logtest::SetSetting;

constexpr int32_t kScribe = 4;

std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

// Every line of every file of the component; a torn line reads as "DAMAGE ...".
std::vector<std::wstring> AllLines() {
    std::vector<std::wstring> lines;
    for (const std::wstring& name : logtest::ListNames(L"Scribe*"))
        for (std::wstring& line : logtest::ReadLines(logtest::LogDir() + name))
            lines.push_back(std::move(line));
    return lines;
}

bool SomeLineEndsWith(const std::wstring& text) {
    for (const std::wstring& line : AllLines())
        if (line.ends_with(text)) return true;
    return false;
}

struct Operation {
    const char* name;
    // Settings and files, made before the writer exists.
    std::function<void()> prepare;
    // The log call under the fault.
    std::function<void(CLogWriter& w)> run;
    // Checked once the call ran without a fault: it did what it is for.
    std::function<void()> completed;
};

const std::vector<Operation>& Operations() {
    static const std::vector<Operation> ops = {
        {"write the first line", [] {},
         [](CLogWriter& w) { EXPECT_EQ(Log(w, 1, 0, 1, L"T", L"swept"), logging::kLogHandled); },
         [] { EXPECT_TRUE(SomeLineEndsWith(L"swept")); }},
        {"write a line",
         [] {
             CLogWriter w(kScribe);
             Log(w, 1, 0, 1, L"T", L"before");
         },
         [](CLogWriter& w) { EXPECT_EQ(Log(w, 1, 0, 1, L"T", L"swept"), logging::kLogHandled); },
         [] { EXPECT_TRUE(SomeLineEndsWith(L"swept")); }},
        {"rotate",
         [] {
             SetSetting(L"LogFileSize", 1);
             CLogWriter w(kScribe);
             Log(w, 1, 0, 1, L"T", L"before");
         },
         [](CLogWriter& w) {
             EXPECT_EQ(Log(w, 1, 0, 1, L"T", L"%s", std::wstring(600, L'z').c_str()),
                       logging::kLogHandled);
         },
         [] { EXPECT_EQ(logtest::ListNames(L"Scribe-*.log").size(), 1u); }},
        {"prune",
         [] {
             SetSetting(L"LogFileSize", 0);  // every line rotates
             SetSetting(L"LogFileCount", 1);
             logtest::MakeRotated(L"Scribe-01012020-000000000.log");
             logtest::MakeRotated(L"Scribe-02012020-000000000.log");
         },
         [](CLogWriter& w) { EXPECT_EQ(Log(w, 1, 0, 1, L"T", L"swept"), logging::kLogHandled); },
         [] {
             EXPECT_TRUE(logtest::ListNames(L"Scribe-0*2020-000000000.log").empty())
                 << "nothing was pruned";
         }},
    };
    return ops;
}

class LogWriterFileFaults : public logtest::LogDirFixture {
  protected:
    // One point: the Nth call fails with `error`; false once a check failed.
    // `reached`: the log call made an Nth call.
    bool SweepPoint(const Operation& op, long n, DWORD error, bool& reached) {
        const std::string where =
            std::string(op.name) + " N=" + std::to_string(n) + " error " + std::to_string(error);
        logtest::ClearSettings();
        logtest::PrepareLogDir(Component());
        op.prepare();
        {
            CLogWriter w(kScribe);
            const testutil::FileFault fault(logtest::LogDir(), n, error);
            op.run(w);
            reached = fault.Calls() >= n;
        }
        if (!reached && op.completed) op.completed();

        testutil::ExpectNoHandleOpen(logtest::LogDir(), L"Scribe*", where);
        for (const std::wstring& line : AllLines())
            EXPECT_FALSE(line.starts_with(L"DAMAGE")) << where << ": " << Narrow(line);
        // The next line after the fault reaches the current file whole (a
        // writer with the default settings neither rotates nor prunes it).
        logtest::ClearSettings();
        CLogWriter next(kScribe);
        const std::wstring after = L"after " + std::to_wstring(n);
        EXPECT_EQ(Log(next, 1, 0, 1, L"T", L"%s", after.c_str()), logging::kLogHandled);
        const auto current = logtest::ReadLines(Current());
        EXPECT_TRUE(!current.empty() && current.back().ends_with(after))
            << where << ": the line after the fault";
        for (const std::wstring& line : AllLines())
            EXPECT_FALSE(line.starts_with(L"DAMAGE")) << where << " (after): " << Narrow(line);
        return !HasFailure();
    }

    // Runs `op` with the Nth file call failing for N = 1, 2, ..., each with
    // every error in turn, and returns the number of points (the calls the
    // log call makes).
    long Sweep(const Operation& op) {
        for (long n = 1;; ++n) {
            bool reached = false;
            for (const DWORD error : testutil::kFileErrors)
                if (!SweepPoint(op, n, error, reached)) return n;
            if (!reached) return n - 1;
        }
    }
};

TEST_F(LogWriterFileFaults, EveryFailingFileCallLeavesWholeLinesAndTheNextLineWritten) {
    for (const Operation& op : Operations()) {
        const long points = Sweep(op);
        std::printf("[ io-fault ] %-40s %ld points, each with %d errors\n", op.name, points,
                    static_cast<int>(std::size(testutil::kFileErrors)));
        EXPECT_GT(points, 0) << op.name << ": no file call was failed";
        if (HasFailure()) return;
    }
}

}  // namespace
