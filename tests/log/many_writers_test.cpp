// Four processes with four threads each write numbered lines to one component
// with a small file size, so rotations happen all the time while the settings
// are re-read every tenth call. Every line must land exactly once, untorn.
#include "common/child_process.h"
#include "common/log_test_support.h"
#include "core/write_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <thread>

namespace {

// 4 processes, 4 threads and 2000 lines give the 32000 distinct lines the parent expects to find.
constexpr int kProcesses = 4;
constexpr int kThreads = 4;
constexpr int kLinesPerThread = 2000;
constexpr int32_t kTally = 3;

// The DISABLED_ prefix keeps this out of ordinary runs; the parent starts it in each child through
// a test filter. It fails when the writer index variable is missing, and it counts each WriteLog
// result other than 1 as a failure.
TEST(DISABLED_ManyWritersChild, WritesNumberedLines) {
    wchar_t index[16] = {};
    ASSERT_GT(::GetEnvironmentVariableW(L"ZOZAD_TEST_WRITER", index, 16), 0u);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // Capturing by reference is fine because index and failures outlive the threads, which are
        // joined below.
        threads.emplace_back([&, t] {
            for (int n = 0; n < kLinesPerThread; ++n)
                if (WriteLog(kTally, 1, 0, n + 1, L"Stress", L"w%s-%d-%d", index, t, n) != 1)
                    ++failures;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

class ManyWriters : public logtest::LogDirFixture, public ::testing::WithParamInterface<bool> {
  protected:
    std::wstring Component() const override { return L"Tally"; }
};

TEST_P(ManyWriters, EveryLineLandsExactlyOnce) {
    const bool scrambled = GetParam();
    // A tiny file size forces constant rotation. The high file count is there because the final
    // check needs every rotated file to still be present.
    logtest::SetSetting(L"LogFileSize", 64);
    logtest::SetSetting(L"LogFileCount", 100000);
    logtest::SetSetting(L"LogObfuscationEnabled", scrambled ? 1 : 0);

    std::vector<PROCESS_INFORMATION> children;
    std::vector<std::unique_ptr<testutil::ChildTestReport>> reports;
    const std::wstring exe = testutil::SelfPath();
    for (int p = 0; p < kProcesses; ++p) {
        ::SetEnvironmentVariableW(L"ZOZAD_TEST_WRITER", std::to_wstring(p).c_str());
        reports.push_back(std::make_unique<testutil::ChildTestReport>());
        std::wstring cmd =
            L"\"" + exe + L"\" " + reports.back()->Args(L"DISABLED_ManyWritersChild.*");
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &si, &pi));
        children.push_back(pi);
    }
    ::SetEnvironmentVariableW(L"ZOZAD_TEST_WRITER", nullptr);
    for (auto& pi : children) {
        platform::UniqueHandle process(pi.hProcess);
        platform::UniqueHandle thread(pi.hThread);
        // Waits up to five minutes for each child; any child exit code other than 0 fails the
        // test.
        ASSERT_EQ(::WaitForSingleObject(process.get(), 300000), WAIT_OBJECT_0);
        DWORD code = 1;
        ::GetExitCodeProcess(process.get(), &code);
        EXPECT_EQ(code, 0u);
    }
    for (const auto& report : reports) EXPECT_EQ(report->Problem(), "");

    // The groups capture process, thread and line number; single-digit groups are enough because
    // both counts are below 10.
    const std::wregex numbered(L".*, \\{Empty!\\}, Stress, LN:[0-9]+, w([0-9])-([0-9])-([0-9]+)");
    std::set<std::tuple<int, int, int>> seen;
    int duplicates = 0;
    int rotations = 0;
    std::vector<std::wstring> odd;
    const auto files =
        logtest::ListNames(std::wstring(L"Tally*") + (scrambled ? L".enl" : L".log"));
    for (const auto& name : files) {
        for (const auto& line : logtest::ReadLines(logtest::LogDir() + name)) {
            std::wsmatch m;
            if (std::regex_match(line, m, numbered)) {
                // insert's second member is false when the triple was already seen, which counts a
                // line that landed twice.
                if (!seen.insert({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])}).second)
                    ++duplicates;
            } else if (line.rfind(L"Log file ", 0) == 0) {
                ++rotations;
            } else {
                odd.push_back(line);
            }
        }
    }
    // Every file has to be in the chosen format; none of the other format may appear.
    EXPECT_TRUE(
        logtest::ListNames(std::wstring(L"Tally*") + (scrambled ? L".log" : L".enl")).empty());
    EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kThreads * kLinesPerThread));
    EXPECT_EQ(duplicates, 0);
    ASSERT_TRUE(odd.empty()) << odd.size() << " torn or damaged, e.g. "
                             << testing::PrintToString(odd[0]);
    EXPECT_GT(rotations, 10);
    // Each rotation marker must match exactly one new file, plus the first file.
    EXPECT_EQ(files.size(), static_cast<size_t>(rotations + 1)) << "each rotation makes one file";
}

INSTANTIATE_TEST_SUITE_P(BothFormats, ManyWriters, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Scrambled" : "Plain"; });

}  // namespace
