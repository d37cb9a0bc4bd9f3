// kwsetup's recovery actions for the vault service: what is handed to the
// service manager and what the setup log says. Wine's service manager takes
// the actions but keeps none (QueryServiceConfig2W answers
// ERROR_INVALID_LEVEL), so the calls go through the seam, whose query answers
// as a service manager that keeps them would, or as Wine does.
#include "service_recovery.h"
#include "platform/unique_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Service created in SetUp and deleted in TearDown; the expected log lines below contain this name
// verbatim, so renaming it means changing every expected string.
constexpr wchar_t kService[] = L"ZozadRecoveryProbe";

// Lines the code under test reports through Collect, in order; each test clears it before it acts.
std::vector<std::wstring> g_report;
void Collect(const std::wstring& line) {
    g_report.push_back(line);
}

// One call to the change function as the fake received it: info level, reset period and a copy of
// the action array, so the test can inspect it after SetServiceRecovery returns.
struct Handed {
    DWORD level = 0, reset = 0;
    std::vector<SC_ACTION> actions;
};
std::vector<Handed> g_handed;
// When FALSE, RecordChange also leaves ERROR_ACCESS_DENIED as the last error, which the fourth
// case expects back as the result.
BOOL g_changeResult = TRUE;
// What the query answers: the actions as set (a manager that keeps them),
// other actions, or a failure with this error.
enum class Answer { kAsSet, kOther, kFails } g_answer = Answer::kAsSet;
// SetUp does not reset this, so each case of the table sets it.
DWORD g_queryError = 0;

// The fake records what it is handed and returns g_changeResult; it calls nothing else.
BOOL WINAPI RecordChange(SC_HANDLE, DWORD level, LPVOID info) {
    const auto* fa = static_cast<const SERVICE_FAILURE_ACTIONSW*>(info);
    g_handed.push_back(
        {level, fa->dwResetPeriod, {fa->lpsaActions, fa->lpsaActions + fa->cActions}});
    if (!g_changeResult) ::SetLastError(ERROR_ACCESS_DENIED);
    return g_changeResult;
}

// Lays out its answer like the real query, with the struct and the action array in the caller's
// buffer; a buffer too small gets FALSE, ERROR_INSUFFICIENT_BUFFER and the size needed. With
// kOther it answers one SC_ACTION_NONE and a reset of 0, which the second case expects to be
// reported as "nothing; reset after 0 s (not what was set)" with ERROR_INVALID_DATA.
BOOL WINAPI AnswerQuery(SC_HANDLE, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    if (g_answer == Answer::kFails || level != SERVICE_CONFIG_FAILURE_ACTIONS) {
        ::SetLastError(g_queryError);
        return FALSE;
    }
    const std::vector<SC_ACTION> actions = g_answer == Answer::kAsSet && !g_handed.empty()
                                               ? g_handed.back().actions
                                               : std::vector<SC_ACTION>{{SC_ACTION_NONE, 0}};
    const DWORD total =
        sizeof(SERVICE_FAILURE_ACTIONSW) + static_cast<DWORD>(actions.size() * sizeof(SC_ACTION));
    *needed = total;
    if (size < total) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* fa = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer);
    *fa = {};
    fa->dwResetPeriod = g_answer == Answer::kAsSet ? g_handed.back().reset : 0;
    fa->cActions = static_cast<DWORD>(actions.size());
    // The array sits right after the struct in the same buffer, so the pointer is valid as long as
    // the caller's buffer is.
    fa->lpsaActions = reinterpret_cast<SC_ACTION*>(buffer + sizeof(SERVICE_FAILURE_ACTIONSW));
    std::copy(actions.begin(), actions.end(), fa->lpsaActions);
    return TRUE;
}

const setup::ServiceConfigCalls kFake{&RecordChange, &AnswerQuery};

class ServiceRecovery : public ::testing::Test {
  protected:
    // Resets every global the fakes read, then makes sure a service named kService exists; when
    // CreateServiceW fails, for example because the service already exists, the existing one is
    // opened instead.
    void SetUp() override {
        g_report.clear();
        g_handed.clear();
        g_changeResult = TRUE;
        g_answer = Answer::kAsSet;
        scm_.reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_TRUE(scm_);
        service_.reset(::CreateServiceW(scm_.get(), kService, kService, SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                        SERVICE_ERROR_NORMAL, L"C:\\windows\\system32\\notepad.exe",
                                        nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!service_) service_.reset(::OpenServiceW(scm_.get(), kService, SERVICE_ALL_ACCESS));
        ASSERT_TRUE(service_);
    }
    void TearDown() override {
        if (service_) ::DeleteService(service_.get());
    }
    std::wstring Log() const {
        std::wstring all;
        for (const auto& line : g_report) all += line + L"\n";
        return all;
    }
    platform::UniqueServiceHandle scm_, service_;
};

// Delays are in milliseconds and DescribeRecovery writes them in seconds: 5000 reads "5 s" and
// 60000 reads "60 s", the third delay checked in the next test.
TEST_F(ServiceRecovery, RestartsTwiceSoonThenLessOftenAndResetsAfterADay) {
    const setup::RecoveryPlan plan = setup::DesignedRecovery();
    EXPECT_EQ(plan.resetPeriodSeconds, 86400u);
    ASSERT_EQ(plan.actions.size(), 3u);
    for (const SC_ACTION& a : plan.actions) EXPECT_EQ(a.Type, SC_ACTION_RESTART);
    EXPECT_EQ(plan.actions[0].Delay, plan.actions[1].Delay);
    EXPECT_LE(plan.actions[0].Delay, 10000u);
    EXPECT_GT(plan.actions[2].Delay, plan.actions[1].Delay);
    EXPECT_EQ(setup::DescribeRecovery(plan),
              L"restart after 5 s, restart after 5 s, restart after 60 s; reset after 86400 s");
}

// Each outcome: the result, and what the setup log says after the line that
// names what was set.
TEST_F(ServiceRecovery, SetsThePlanAndReportsTheReadBack) {
    const struct {
        BOOL change;
        Answer answer;
        DWORD queryError;
        DWORD result;
        const wchar_t* lastLine;
    } cases[] = {
        {TRUE, Answer::kAsSet, 0, 0,
         L"recovery actions of ZozadRecoveryProbe read back: restart after 5 s, restart after 5 "
         L"s, restart after 60 s; reset after 86400 s"},
        {TRUE, Answer::kOther, 0, ERROR_INVALID_DATA,
         L"recovery actions of ZozadRecoveryProbe read back: nothing; reset after 0 s (not what "
         L"was set)"},
        // What Wine's service manager answers: accepted, not reported back.
        {TRUE, Answer::kFails, ERROR_INVALID_LEVEL, 0,
         L"recovery actions of ZozadRecoveryProbe not read back: "},
        {FALSE, Answer::kAsSet, 0, ERROR_ACCESS_DENIED,
         L"cannot set the recovery actions of ZozadRecoveryProbe: "},
    };
    // Every call in this test goes through the fakes until the seam is destroyed at the end of the
    // test.
    const zozad::ScopedSeam<const setup::ServiceConfigCalls*> seam(setup::g_serviceConfigCalls,
                                                                   &kFake);
    for (const auto& c : cases) {
        // Each case starts with empty records, so g_handed.back() in AnswerQuery is this case's
        // call.
        g_report.clear();
        g_handed.clear();
        g_changeResult = c.change;
        g_answer = c.answer;
        g_queryError = c.queryError;
        EXPECT_EQ(setup::SetServiceRecovery(kService, Collect), c.result) << Log();
        // Exactly one change call per run, whether it succeeds or not: a refused change is not
        // tried again.
        ASSERT_EQ(g_handed.size(), 1u);
        EXPECT_EQ(g_handed[0].level, static_cast<DWORD>(SERVICE_CONFIG_FAILURE_ACTIONS));
        EXPECT_EQ(g_handed[0].reset, 86400u);
        ASSERT_EQ(g_handed[0].actions.size(), 3u);
        EXPECT_EQ(g_handed[0].actions[2].Delay, 60000u);
        ASSERT_FALSE(g_report.empty());
        // rfind at position 0 is a prefix test; the failure lines go on with error text that the
        // table does not pin down.
        EXPECT_EQ(g_report.back().rfind(c.lastLine, 0), 0u) << Log();
        // The "set" line comes first only when the change was accepted; after a refusal only the
        // refusal line is checked.
        if (c.change) {
            EXPECT_EQ(
                g_report.front(),
                L"recovery actions of ZozadRecoveryProbe set: restart after 5 s, restart after "
                L"5 s, restart after 60 s; reset after 86400 s");
        }
    }
}

TEST_F(ServiceRecovery, AMissingServiceIsNamed) {
    const zozad::ScopedSeam<const setup::ServiceConfigCalls*> seam(setup::g_serviceConfigCalls,
                                                                   &kFake);
    // Opening comes before anything is handed, so a missing service ends with the open's error, no
    // change call and one log line naming it.
    EXPECT_EQ(setup::SetServiceRecovery(L"ZozadNoSuchService", Collect),
              static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_TRUE(g_handed.empty());
    ASSERT_EQ(g_report.size(), 1u);
    EXPECT_EQ(g_report[0].rfind(L"cannot open the service ZozadNoSuchService: ", 0), 0u);
}

// The real calls on this platform: the actions are accepted; whether the
// service manager reads them back is the platform's (Wine cannot).
TEST_F(ServiceRecovery, RealServiceManagerAcceptsThePlan) {
    // No seam here, so the platform's own calls run; the report must hold the "set" line and one
    // read-back line, whichever way the service manager answers.
    EXPECT_EQ(setup::SetServiceRecovery(kService, Collect), 0u) << Log();
    ASSERT_EQ(g_report.size(), 2u) << Log();
    EXPECT_TRUE(g_report[1].find(L"read back: restart after 5 s") != std::wstring::npos ||
                g_report[1].find(L"not read back") != std::wstring::npos)
        << Log();
}

}  // namespace
