// kwpolicy watch: a line per watched setting to start with, then exactly one
// line per change of a value or its source, and silence while nothing changes.
// The waits are generous upper bounds; what is asserted is the lines.
#include "common/lookout_substitute_fixture.h"
#include "installation.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using reporttest::RunningTool;
using testutil::LookoutSubstitute;

constexpr DWORD kGenerousWait = 15000;
// Longer than the tool's poll of Lookout: a second line would have come by then.
constexpr DWORD kSettle = 3000;

class Watch : public ::testing::Test {
  protected:
    void TearDown() override {
        reporttest::DeleteValue(reporttest::kSwitches, L"MachinePolicyOverrideEnabled");
        reporttest::DeleteValue(reporttest::kPolicies, L"LogLevel");
        reporttest::DeleteValue(reporttest::kPolicies, L"watchvalue");
        reporttest::DeleteValue(reporttest::kPolicies, L"unrelated");
        LookoutSubstitute::Clear(L"kw_watch_value");
    }

    // Makes a change and returns the one line it brought; fails unless
    // exactly one line came.
    static std::string OneLineAfter(RunningTool& tool, const std::function<void()>& change) {
        const size_t before = tool.Lines().size();
        change();
        auto lines = tool.WaitForLines(before + 1, kGenerousWait);
        if (lines.size() <= before) {
            ADD_FAILURE() << "no line came";
            return {};
        }
        ::Sleep(kSettle);
        lines = tool.Lines();
        EXPECT_EQ(lines.size(), before + 1) << "more than one line for one change";
        return lines[before];
    }
    static void NoLineAfter(RunningTool& tool, const std::function<void()>& change) {
        const size_t before = tool.Lines().size();
        change();
        ::Sleep(kSettle);
        const auto lines = tool.Lines();
        EXPECT_EQ(lines.size(), before) << lines.back();
    }
};

void Contains(const std::string& line, const std::string& part) {
    EXPECT_NE(line.find(part), std::string::npos) << "'" << part << "' not in: " << line;
}

// Only library settings: nothing is polled, so every line here comes from a
// registry change notification.
TEST_F(Watch, RegistryChangesAndTheSwitchEachGiveOneLine) {
    reporttest::DeleteValue(reporttest::kPolicies, L"LogLevel");
    RunningTool tool(L"watch LogLevel MachinePolicyOverrideEnabled");
    ASSERT_TRUE(tool.started());
    const auto first = tool.WaitForLines(2, kGenerousWait);
    ASSERT_EQ(first.size(), 2u);
    Contains(first[0], "  LogLevel = 1 (the default: no value set)");
    Contains(first[1], "  MachinePolicyOverrideEnabled = 0 (the default: no value set)");

    NoLineAfter(tool, [] {});
    Contains(
        OneLineAfter(tool, [] { reporttest::SetDword(reporttest::kPolicies, L"LogLevel", 3); }),
        "  LogLevel = 3 (set on this machine); was 1 (the default: no value set)");
    Contains(OneLineAfter(tool,
                          [] {
                              reporttest::SetDword(reporttest::kSwitches,
                                                   L"MachinePolicyOverrideEnabled", 1);
                          }),
             "  MachinePolicyOverrideEnabled = 1 (set on this machine); was 0");
    // A change below the root that no watched setting reads.
    NoLineAfter(tool, [] { reporttest::SetDword(reporttest::kPolicies, L"unrelated", 7); });
    Contains(
        OneLineAfter(tool, [] { reporttest::DeleteValue(reporttest::kPolicies, L"LogLevel"); }),
        "  LogLevel = 1 (the default: no value set); was 3 (set on this machine)");
}

// A policy follows the switch, its machine value and Lookout's answer.
TEST_F(Watch, PolicyFollowsTheSwitchItsMachineValueAndLookout) {
    LookoutSubstitute::Set(L"kw_watch_value", {0, 10});
    reporttest::SetDword(reporttest::kPolicies, L"watchvalue", 20);
    RunningTool tool(L"watch ulong:kw_watch_value=5");
    ASSERT_TRUE(tool.started());
    const auto first = tool.WaitForLines(1, kGenerousWait);
    ASSERT_EQ(first.size(), 1u);
    Contains(first[0], "  kw_watch_value = 10 (resolved by Lookout)");

    NoLineAfter(tool, [] {});
    // Not consulted while the switch is off and Lookout answers.
    NoLineAfter(tool, [] { reporttest::SetDword(reporttest::kPolicies, L"watchvalue", 25); });
    Contains(OneLineAfter(tool,
                          [] {
                              reporttest::SetDword(reporttest::kSwitches,
                                                   L"MachinePolicyOverrideEnabled", 1);
                          }),
             "  kw_watch_value = 25 (machine policy (the override switch is on)); was 10 "
             "(resolved by Lookout)");
    Contains(
        OneLineAfter(tool, [] { reporttest::SetDword(reporttest::kPolicies, L"watchvalue", 30); }),
        "  kw_watch_value = 30 (machine policy (the override switch is on)); was 25");
    Contains(OneLineAfter(tool,
                          [] {
                              reporttest::DeleteValue(reporttest::kSwitches,
                                                      L"MachinePolicyOverrideEnabled");
                          }),
             "  kw_watch_value = 10 (resolved by Lookout); was 30");
    // Nothing announces Lookout's answers; the watch polls for them.
    Contains(OneLineAfter(tool,
                          [] {
                              LookoutSubstitute::Set(L"kw_watch_value", {0, 11});
                          }),
             "  kw_watch_value = 11 (resolved by Lookout); was 10 (resolved by Lookout)");
    Contains(OneLineAfter(tool, [] { LookoutSubstitute::Clear(L"kw_watch_value"); }),
             "  kw_watch_value = 30 (machine policy, because resolution by Lookout failed); "
             "was 11");
}

}  // namespace
