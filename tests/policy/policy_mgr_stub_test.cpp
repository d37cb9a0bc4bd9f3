/*
 * Tests the policy manager stub's three typed queries (bool, unsigned long and string) against a
 * fake configuration store and a scripted resolved-policy source, both installed through swappable
 * seams in the fixture's SetUp and put back in TearDown. Each query combines three inputs: an
 * override switch read from the Temp key, a machine value read from the DeploymentOptions key
 * under a name derived from the policy identifier, and the resolver's answer. kTable fixes the
 * returned code and the delivered value for every combination of these inputs. Other tests cover
 * the derived value names, the exact log lines, missing seams, and the lazily created singleton
 * under retries and racing threads. The mutable globals are shared by all tests, so SetUp resets
 * each of them before the stub is rebuilt.
 */
#include "policy/policy_mgr_stub.h"

#include "common/fake_config_store.h"
#include "common/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Device::Config::CConfigInf;
using Device::Config::HKEY_LOCAL_MACHINE_ROOT;

// Key paths handed out by the fake catalogue: machine values live under the first and the override
// switch under the second, so the tests can tell which reads took place.
const std::wstring kDeploymentKey = L"SOFTWARE\\Halvern\\Pellmark\\DeploymentOptions";
const std::wstring kTempKey = L"SOFTWARE\\Halvern\\Pellmark\\Temp";
// Name of the override switch value; the table shows that any non-zero stored integer turns the
// override on, while zero or absence leaves it off.
const std::wstring kSwitch = L"MachinePolicyOverrideEnabled";
const std::wstring kPolicyId = L"xy_cache_size";
// What MachinePolicyValueName makes of kPolicyId: the first three characters are dropped and then
// the underscore is removed, "xy_cache_size" -> "cache_size" -> "cachesize".
const std::wstring kValueName = L"cachesize";

// The stores and catalogue the stub sees. Kind 0 is the store under test; any
// other kind gets a store that must never be read.
testutil::FakeConfigStore* g_registry = nullptr;
// Handed out for every non-zero kind; TearDown fails the test if anything was read from it.
testutil::FakeConfigStore* g_otherKinds = nullptr;

// Installed as the store getter seam; it dereferences the globals, so SetUp must set both pointers
// before the stub makes its first query.
CConfigInf& FakeGetStore(int32_t kind) {
    return kind == 0 ? *g_registry : *g_otherKinds;
}

// Installed as the key-path seam: id 0 gives the deployment key, id 3 gives the temp key, and any
// other id gets a distinct path that no test fills, so a read through a wrong id finds nothing.
std::wstring FakeKeyPath(int32_t id) {
    if (id == 0) return kDeploymentKey;  // catalogue entry DeploymentOptions
    if (id == 3) return kTempKey;        // catalogue entry Temp
    return L"SOFTWARE\\Halvern\\Pellmark\\Entry" + std::to_wstring(id);
}

// What the fake resolved-policy source answers.
struct ResolverScript {
    // Status returned by every Get call; 0 and 5 count as delivered (see Delivered), and any other
    // value counts as failure.
    int32_t code = 0;
    bool boolValue = false;
    uint32_t ulongValue = 0;
    uint32_t ulongOnFailure = 999;  // the component writes the number even when it fails
    std::wstring stringValue;
};
// Read by every FakeResolver at call time, so a test can change it between queries and the already
// created stub sees the new answer.
ResolverScript g_script;

// Counts factory attempts, including failed ones, to prove the stub is built once and that failed
// creations are retried.
std::atomic<int> g_factoryCalls{0};
// While this is positive, each factory call uses up one failure and throws instead of returning a
// resolver.
std::atomic<int> g_factoryFailuresLeft{0};
// Milliseconds the factory sleeps before deciding, which keeps racing callers of Instance
// overlapping.
std::atomic<int> g_factoryDelayMs{0};

// Scripted resolver that ignores the policy identifier and answers from g_script; the bool and
// string variants write the output only on delivery.
class FakeResolver final : public LookoutWrapper::IResolvedPolicySource {
  public:
    int32_t GetResolvedBoolPolicy(const std::wstring&, bool& value) override {
        if (Delivered()) value = g_script.boolValue;
        return g_script.code;
    }
    // Always writes the output and substitutes ulongOnFailure on failure; the log tests see this
    // as "Policy Value = 999", while the query itself still delivers the machine or default value.
    int32_t GetResolvedULongPolicy(const std::wstring&, uint32_t& value) override {
        value = Delivered() ? g_script.ulongValue : g_script.ulongOnFailure;
        return g_script.code;
    }
    int32_t GetResolvedStringPolicy(const std::wstring&, std::wstring& value) override {
        if (Delivered()) value = g_script.stringValue;
        return g_script.code;
    }

  private:
    // Table rows with resolution 5 expect the same outcome as the matching rows with 0.
    static bool Delivered() { return g_script.code == 0 || g_script.code == 5; }
};

// Factory seam used when the stub is created: it counts the call first, then optionally sleeps,
// then throws while failures remain, so a counted call can still end in an exception.
std::unique_ptr<LookoutWrapper::IResolvedPolicySource> MakeFakeResolver() {
    ++g_factoryCalls;
    if (const int ms = g_factoryDelayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (g_factoryFailuresLeft.load() > 0) {
        --g_factoryFailuresLeft;
        throw std::runtime_error("component cannot be created");
    }
    return std::make_unique<FakeResolver>();
}

// Gives every test a fresh fake store, freshly reset globals and no existing stub instance.
class PolicyMgrStubTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_registry = &registry_;
        g_otherKinds = &otherKinds_;
        g_script = {};
        g_factoryCalls = 0;
        g_factoryFailuresLeft = 0;
        g_factoryDelayMs = 0;
        // Each Swap returns the function it replaced, and TearDown puts the saved ones back in
        // reverse order.
        previousStore_ = policy::StoreGetterSeam().Swap(&FakeGetStore);
        previousKeyPath_ = policy::KeyPathBuilderSeam().Swap(&FakeKeyPath);
        previousFactory_ =
            LookoutWrapper::ResolvedPolicySourceFactorySeam().Swap(&MakeFakeResolver);
        // Drops any stub left over from an earlier test, so the first Instance call rebuilds it
        // through MakeFakeResolver and g_factoryCalls starts from zero.
        CPolicyMgrStub::ResetInstanceForTesting();
    }
    void TearDown() override {
        // The stub is reset before the seams are restored, so no instance outlives the fakes it
        // was built with.
        CPolicyMgrStub::ResetInstanceForTesting();
        LookoutWrapper::ResolvedPolicySourceFactorySeam().Swap(previousFactory_);
        policy::KeyPathBuilderSeam().Swap(previousKeyPath_);
        policy::StoreGetterSeam().Swap(previousStore_);
        // Enforces that the stub only ever consults store kind 0.
        EXPECT_TRUE(otherKinds_.Reads().empty()) << "read a store other than kind 0";
    }

    // nullopt removes the value, which models an absent switch as distinct from a stored zero.
    void SetSwitch(std::optional<int32_t> value) {
        if (value)
            registry_.SetIntValue(HKEY_LOCAL_MACHINE_ROOT, kTempKey, kSwitch, *value);
        else
            registry_.RemoveValue(HKEY_LOCAL_MACHINE_ROOT, kTempKey, kSwitch);
    }
    void SetMachineInt(const std::wstring& name, std::optional<int32_t> value) {
        if (value)
            registry_.SetIntValue(HKEY_LOCAL_MACHINE_ROOT, kDeploymentKey, name, *value);
        else
            registry_.RemoveValue(HKEY_LOCAL_MACHINE_ROOT, kDeploymentKey, name);
    }
    void SetMachineString(const std::wstring& name, std::optional<std::wstring> value) {
        if (value)
            registry_.SetStringValue(HKEY_LOCAL_MACHINE_ROOT, kDeploymentKey, name, *value);
        else
            registry_.RemoveValue(HKEY_LOCAL_MACHINE_ROOT, kDeploymentKey, name);
    }
    // True if the stub read the named machine value since the last Clear; the default name is the
    // one derived from kPolicyId.
    bool MachinePolicyRead(const std::wstring& name = kValueName) const {
        return registry_.WasRead(HKEY_LOCAL_MACHINE_ROOT, kDeploymentKey, name);
    }
    bool SwitchRead() const {
        return registry_.WasRead(HKEY_LOCAL_MACHINE_ROOT, kTempKey, kSwitch);
    }

    // Goes through the singleton, so the first query in a test triggers the factory.
    static CPolicyMgrStub& Stub() { return CPolicyMgrStub::Instance(); }

    testutil::FakeConfigStore registry_;
    // Only its read log matters; TearDown checks that it stayed empty.
    testutil::FakeConfigStore otherKinds_{Device::Config::kStoreIni};

  private:
    policy::StoreGetter previousStore_ = nullptr;
    policy::KeyPathBuilder previousKeyPath_ = nullptr;
    LookoutWrapper::ResolvedPolicySourceFactory previousFactory_ = nullptr;
};

// Which of the three inputs the delivered value is expected to come from.
enum class Source { Resolved, Machine, Default };

// Switch absent/0/on, resolution code, machine value present; expected outcome.
struct Row {
    std::optional<int32_t> overrideSwitch;
    int32_t resolution;
    bool machinePresent;
    int32_t code;
    Source source;
};
// Codes as the rows define them: 0 is the resolved value with the override off or absent; 1 is the
// machine value, because the override is on and resolution was delivered; 2 is the resolved value,
// because the override is on but no machine value exists; 3 is the machine value, because
// resolution failed, whatever the switch; 4 is the default, because resolution failed and no
// machine value exists. For example, switch 1 with resolution 5 and no machine value gives 2,
// since 5 still counts as delivered.
const Row kTable[] = {
    {std::nullopt, 0, true, 0, Source::Resolved},
    {std::nullopt, 0, false, 0, Source::Resolved},
    {0, 0, true, 0, Source::Resolved},
    {0, 5, true, 0, Source::Resolved},
    {0, 0, false, 0, Source::Resolved},
    {1, 0, true, 1, Source::Machine},
    {1, 5, true, 1, Source::Machine},
    {-1, 0, true, 1, Source::Machine},  // any non-zero switch is on
    {1, 0, false, 2, Source::Resolved},
    {1, 5, false, 2, Source::Resolved},
    {std::nullopt, 2, true, 3, Source::Machine},
    {0, 12, true, 3, Source::Machine},
    {1, 1, true, 3, Source::Machine},
    {std::nullopt, 2, false, 4, Source::Default},
    {0, 3, false, 4, Source::Default},
    {1, 2, false, 4, Source::Default},
};

// SCOPED_TRACE text, so that a failing row can be identified by its three inputs.
std::string Describe(const Row& r) {
    return "switch=" +
           (r.overrideSwitch ? std::to_string(*r.overrideSwitch) : std::string("absent")) +
           " resolution=" + std::to_string(r.resolution) +
           " machine=" + (r.machinePresent ? "present" : "absent");
}

// Runs each table row through the bool query with the resolved-only flag off, and checks that the
// switch is read on every query and the machine value is read exactly when the code is non-zero.
TEST_F(PolicyMgrStubTest, BoolQueryFollowsTheResultTable) {
    // Two value sets so that each source differs from the other two in one of them;
    // the second also shows that a stored 2 reads as true.
    const struct {
        bool resolved;
        int32_t machine;
        bool deflt;
    } sets[] = {{true, 0, true}, {false, 2, false}};
    for (const auto& set : sets) {
        for (const Row& row : kTable) {
            SCOPED_TRACE(Describe(row) + " resolvedValue=" + std::to_string(set.resolved));
            registry_.Clear();
            SetSwitch(row.overrideSwitch);
            SetMachineInt(kValueName,
                          row.machinePresent ? std::optional(set.machine) : std::nullopt);
            g_script.code = row.resolution;
            g_script.boolValue = set.resolved;

            // A machine bool is the stored integer compared with zero, so the stored 2 in the
            // second set must read as true.
            const bool expected = row.source == Source::Resolved  ? set.resolved
                                  : row.source == Source::Machine ? set.machine != 0
                                                                  : set.deflt;
            // Starts from the opposite of the expected value, so a query that leaves the output
            // untouched fails the check.
            bool val = !expected;
            EXPECT_EQ(Stub().RetrieveBoolPolicy(kPolicyId, set.deflt, val, false), row.code);
            EXPECT_EQ(val, expected);
            EXPECT_TRUE(SwitchRead());
            EXPECT_EQ(MachinePolicyRead(), row.code != 0);
        }
    }
}

TEST_F(PolicyMgrStubTest, UnsignedLongQueryFollowsTheResultTable) {
    const struct {
        uint32_t resolved;
        int32_t machine;
        uint32_t deflt;
        uint32_t machineDelivered;
    } sets[] = {{10, 2, 77, 2}, {0, -5, 0xFFFFFFFF, 0xFFFFFFFB}};
    for (const auto& set : sets) {
        for (const Row& row : kTable) {
            SCOPED_TRACE(Describe(row) + " resolvedValue=" + std::to_string(set.resolved));
            registry_.Clear();
            SetSwitch(row.overrideSwitch);
            SetMachineInt(kValueName,
                          row.machinePresent ? std::optional(set.machine) : std::nullopt);
            g_script.code = row.resolution;
            g_script.ulongValue = set.resolved;

            const uint32_t expected = row.source == Source::Resolved  ? set.resolved
                                      : row.source == Source::Machine ? set.machineDelivered
                                                                      : set.deflt;
            // 12345 matches no expected value, so an output left untouched is caught.
            uint32_t val = 12345;
            EXPECT_EQ(Stub().RetrieveUnsignedLongPolicy(kPolicyId, set.deflt, val, true), row.code);
            EXPECT_EQ(val, expected);
            EXPECT_TRUE(SwitchRead());
            EXPECT_EQ(MachinePolicyRead(), row.code != 0);
        }
    }
}

// Same table for strings; the machine value is stored as a string, and the default is returned
// when the code is 4.
TEST_F(PolicyMgrStubTest, StringQueryFollowsTheResultTable) {
    for (const Row& row : kTable) {
        SCOPED_TRACE(Describe(row));
        registry_.Clear();
        SetSwitch(row.overrideSwitch);
        SetMachineString(kValueName, row.machinePresent ? std::optional<std::wstring>(L"machine")
                                                        : std::nullopt);
        g_script.code = row.resolution;
        g_script.stringValue = L"resolved";

        const std::wstring expected = row.source == Source::Resolved  ? L"resolved"
                                      : row.source == Source::Machine ? L"machine"
                                                                      : L"default";
        std::wstring val = L"untouched";
        EXPECT_EQ(Stub().RetrieveWStringPolicy(kPolicyId, L"default", val), row.code);
        EXPECT_EQ(val, expected);
        EXPECT_TRUE(SwitchRead());
        EXPECT_EQ(MachinePolicyRead(), row.code != 0);
    }
}

// With the override on and resolution delivered, a string stored where an integer is read, or an
// integer where a string is read, counts as no machine value, giving code 2 and the resolved
// value.
TEST_F(PolicyMgrStubTest, MachineValueOfTheWrongTypeIsNotConfigured) {
    SetSwitch(1);
    SetMachineString(kValueName, L"5");
    g_script.code = 0;
    g_script.boolValue = true;
    g_script.ulongValue = 10;
    bool b = false;
    EXPECT_EQ(Stub().RetrieveBoolPolicy(kPolicyId, false, b, false), kPmsResolvedNoMachine);
    EXPECT_TRUE(b);
    uint32_t u = 0;
    EXPECT_EQ(Stub().RetrieveUnsignedLongPolicy(kPolicyId, 1, u, true), kPmsResolvedNoMachine);
    EXPECT_EQ(u, 10u);

    registry_.Clear();
    SetSwitch(1);
    SetMachineInt(kValueName, 5);
    g_script.stringValue = L"resolved";
    std::wstring s;
    EXPECT_EQ(Stub().RetrieveWStringPolicy(kPolicyId, L"d", s), kPmsResolvedNoMachine);
    EXPECT_EQ(s, L"resolved");
}

// Default and output are the same variable here; on the default path the value must come through
// unchanged for all three query types.
TEST_F(PolicyMgrStubTest, DefaultAndOutputMayBeOneVariable) {
    g_script.code = 2;  // resolution fails, no machine value: the default comes back
    bool b = true;
    EXPECT_EQ(Stub().RetrieveBoolPolicy(kPolicyId, b, b, false), kPmsDefault);
    EXPECT_TRUE(b);
    uint32_t u = 42;
    EXPECT_EQ(Stub().RetrieveUnsignedLongPolicy(kPolicyId, u, u, true), kPmsDefault);
    EXPECT_EQ(u, 42u);
    std::wstring s = L"mine";
    EXPECT_EQ(Stub().RetrieveWStringPolicy(kPolicyId, s, s), kPmsDefault);
    EXPECT_EQ(s, L"mine");
}

// With the fourth argument true, the machine value is never read, even with the override on, and a
// failed resolution yields the default with code 0 instead of 4.
TEST_F(PolicyMgrStubTest, ResolvedOnlyNeverConsultsTheMachinePolicy) {
    const struct {
        std::optional<int32_t> overrideSwitch;
        int32_t resolution;
        bool expected;  // resolved value true, machine value false, default true
    } cases[] = {
        {1, 0, false},            // override on is ignored
        {std::nullopt, 2, true},  // failed resolution yields the default, code 0
        {1, 2, true},
    };
    for (const auto& c : cases) {
        registry_.Clear();
        SetSwitch(c.overrideSwitch);
        SetMachineInt(kValueName, 0);
        g_script.code = c.resolution;
        g_script.boolValue = false;
        testutil::LogCapture log;
        bool val = !c.expected;
        EXPECT_EQ(Stub().RetrieveBoolPolicy(kPolicyId, true, val, true), kPmsResolved);
        EXPECT_EQ(val, c.expected);
        EXPECT_FALSE(MachinePolicyRead());
        // Exactly one line is logged, the result line, and no machine-policy line comes before it.
        EXPECT_EQ(log.Messages(L"CPolicyMgrStub::RetrieveBoolPolicy"),
                  std::vector<std::wstring>{L"xy_cache_size, pmsRet = 0, val = " +
                                            std::wstring(c.expected ? L"true" : L"false")});
    }
}

// The switch is re-read on every query, so changing it between calls on the same stub takes effect
// at once; meanwhile the stub and its resolver are created only once for all nine queries.
TEST_F(PolicyMgrStubTest, SwitchIsReadAtEveryQuery) {
    SetMachineInt(kValueName, 3);
    SetMachineString(L"name", L"machine");  // for the identifier "xy_name"
    // ulongOnFailure is not named here, so it keeps its 999 default.
    g_script = {.code = 0, .boolValue = false, .ulongValue = 10, .stringValue = L"resolved"};

    for (const std::optional<int32_t> sw :
         {std::optional<int32_t>(), std::optional(1), std::optional(0)}) {
        SetSwitch(sw);
        const bool on = sw.value_or(0) != 0;
        const int32_t code = on ? kPmsMachine : kPmsResolved;
        bool b = false;
        EXPECT_EQ(Stub().RetrieveBoolPolicy(kPolicyId, false, b, false), code);
        EXPECT_EQ(b, on);
        uint32_t u = 0;
        EXPECT_EQ(Stub().RetrieveUnsignedLongPolicy(kPolicyId, 0, u, true), code);
        EXPECT_EQ(u, on ? 3u : 10u);
        std::wstring s;
        EXPECT_EQ(Stub().RetrieveWStringPolicy(L"xy_name", L"", s), code);
        EXPECT_EQ(s, on ? L"machine" : L"resolved");
    }
    // One factory call for nine queries: the resolver made at creation is reused.
    EXPECT_EQ(g_factoryCalls.load(), 1);
}

// Value name rule: drop the first three characters, then drop every underscore that is left;
// identifiers shorter than three characters give nullopt, and exactly three characters give the
// empty name.
TEST_F(PolicyMgrStubTest, ValueNameDropsThreeCharactersAndEveryUnderscore) {
    const struct {
        std::wstring id;
        std::optional<std::wstring> name;
    } cases[] = {
        {L"ab_c_d", L"cd"},   {L"xy_cache_size", L"cachesize"},
        {L"abc", L""},        {L"ab_", L""},
        {L"abc___", L""},     {L"kw_Max_Retry", L"MaxRetry"},  // case kept
        {L"___x_", L"x"},     {L"ab", std::nullopt},
        {L"a", std::nullopt}, {L"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPolicyMgrStub::MachinePolicyValueName(c.id), c.name)
            << std::string(c.id.begin(), c.id.end());
}

// Identifiers shorter than three characters have no machine policy, even with the override on and
// the key's unnamed value set: the code is 2 when resolution is delivered and 4 otherwise.
TEST_F(PolicyMgrStubTest, ShortIdentifierHasNoMachinePolicy) {
    SetSwitch(1);
    // The key's unnamed value must not stand in for it.
    SetMachineInt(L"", 7);
    g_script.boolValue = true;
    g_script.ulongValue = 10;
    g_script.stringValue = L"resolved";
    for (const std::wstring id : {L"", L"a", L"ab"}) {
        for (const int32_t resolution : {0, 2}) {
            SCOPED_TRACE(std::to_string(id.size()) + " chars, resolution " +
                         std::to_string(resolution));
            g_script.code = resolution;
            const int32_t code = resolution == 0 ? kPmsResolvedNoMachine : kPmsDefault;
            bool b = false;
            EXPECT_NO_THROW(EXPECT_EQ(Stub().RetrieveBoolPolicy(id, false, b, false), code));
            EXPECT_EQ(b, resolution == 0);
            uint32_t u = 0;
            EXPECT_NO_THROW(EXPECT_EQ(Stub().RetrieveUnsignedLongPolicy(id, 77, u, true), code));
            EXPECT_EQ(u, resolution == 0 ? 10u : 77u);
        }
    }
    SetMachineString(L"", L"machine");
    for (const std::wstring id : {L"", L"a", L"ab"}) {
        for (const int32_t resolution : {0, 2}) {
            g_script.code = resolution;
            std::wstring s;
            EXPECT_NO_THROW(EXPECT_EQ(Stub().RetrieveWStringPolicy(id, L"default", s),
                                      resolution == 0 ? kPmsResolvedNoMachine : kPmsDefault));
            EXPECT_EQ(s, resolution == 0 ? L"resolved" : L"default");
        }
    }
    // Confirms that the unnamed value was never read for any of the short identifiers.
    EXPECT_FALSE(MachinePolicyRead(L""));
    SetMachineInt(L"", 7);

    // Three characters address the unnamed value.
    g_script.code = 0;
    uint32_t u = 0;
    // "abc" derives the empty name, which addresses the unnamed value, so the override delivers 7
    // with code 1.
    EXPECT_EQ(Stub().RetrieveUnsignedLongPolicy(L"abc", 0, u, true), kPmsMachine);
    EXPECT_EQ(u, 7u);
}

// With both seams null, the switch and the machine value are treated as absent without touching
// the store: the override set here has no effect, giving code 0 on delivery and 4 on failure.
TEST_F(PolicyMgrStubTest, WithoutAConfigurationStoreNothingIsConfigured) {
    // The returned functions are not kept; TearDown restores the originals saved in SetUp.
    policy::StoreGetterSeam().Swap(nullptr);
    policy::KeyPathBuilderSeam().Swap(nullptr);
    SetSwitch(1);
    SetMachineInt(kValueName, 1);
    g_script = {.code = 0, .boolValue = false};
    bool b = true;
    EXPECT_EQ(Stub().RetrieveBoolPolicy(kPolicyId, true, b, false), kPmsResolved);
    EXPECT_FALSE(b);
    g_script.code = 2;
    EXPECT_EQ(Stub().RetrieveBoolPolicy(kPolicyId, true, b, false), kPmsDefault);
    EXPECT_TRUE(b);
    // No read of any kind reached the fake store.
    EXPECT_TRUE(registry_.Reads().empty());
}

// Log lines: component 0, level 3, one tag per query kind.
struct LogCase {
    const char* what;
    std::optional<int32_t> overrideSwitch;
    int32_t resolution;
    bool machinePresent;
    // Exact expected messages, in order.
    std::vector<std::wstring> lines;
};

// Collects the captured messages in order and asserts that every line carries component 0, level 3
// and the tag of the query.
void ExpectLines(const testutil::LogCapture& log, const std::wstring& tag,
                 const std::vector<std::wstring>& lines) {
    std::vector<std::wstring> got;
    for (const auto& l : log.Lines()) {
        EXPECT_EQ(l.component, 0);
        EXPECT_EQ(l.levelWord, 3u);
        EXPECT_EQ(l.tag, tag);
        got.push_back(l.message);
    }
    EXPECT_EQ(got, lines);
}

// The resolved path logs only the result line; when the machine value is consulted (a non-zero
// code), a "Use Machin Policy" line comes first.
TEST_F(PolicyMgrStubTest, BoolQueryLogs) {
    const LogCase cases[] = {
        {"resolved", 0, 0, true, {L"xy_cache_size, pmsRet = 0, val = true"}},
        {"machine",
         1,
         0,
         true,
         {L"Use Machin Policy. Value = 0", L"xy_cache_size, pmsRet = 1, val = false"}},
        {"override, unreadable",
         1,
         0,
         false,
         {L"Use Machin Policy. Value = 1", L"xy_cache_size, pmsRet = 2, val = true"}},
        {"default",
         std::nullopt,
         2,
         false,
         {L"Use Machin Policy. Value = 0", L"xy_cache_size, pmsRet = 4, val = false"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        registry_.Clear();
        SetSwitch(c.overrideSwitch);
        SetMachineInt(kValueName, c.machinePresent ? std::optional(0) : std::nullopt);
        g_script = {.code = c.resolution, .boolValue = true};
        testutil::LogCapture log;
        bool val = false;
        Stub().RetrieveBoolPolicy(kPolicyId, false, val, false);
        ExpectLines(log, L"CPolicyMgrStub::RetrieveBoolPolicy", c.lines);
    }
}

// The first line is always logged, with Returned Value 1 when resolution is delivered (0 or 5) and
// 0 otherwise, followed by the switch state and the resolver's raw number; the result line is
// dropped only when logResult is false and the code is 0 or 1.
TEST_F(PolicyMgrStubTest, UnsignedLongQueryLogsAndHonoursLogResult) {
    const struct {
        LogCase c;
        bool logResult;
    } cases[] = {
        {{"0 logged",
          0,
          0,
          true,
          {L"Policy ID = xy_cache_size, Returned Value = 1, Switch = 0, Policy Value = 10",
           L"xy_cache_size, pmsRet = 0, val = 10"}},
         true},
        {{"0 quiet",
          0,
          0,
          true,
          {L"Policy ID = xy_cache_size, Returned Value = 1, Switch = 0, Policy Value = 10"}},
         false},
        {{"1 quiet",
          1,
          5,
          true,
          {L"Policy ID = xy_cache_size, Returned Value = 1, Switch = 1, Policy Value = 10"}},
         false},
        {{"2 always",
          1,
          0,
          false,
          {L"Policy ID = xy_cache_size, Returned Value = 1, Switch = 1, Policy Value = 10",
           L"xy_cache_size, pmsRet = 2, val = 10"}},
         false},
        {{"3 always",
          std::nullopt,
          2,
          true,
          {L"Policy ID = xy_cache_size, Returned Value = 0, Switch = 0, Policy Value = 999",
           L"xy_cache_size, pmsRet = 3, val = 2"}},
         false},
        {{"4 always",
          1,
          7,
          false,
          {L"Policy ID = xy_cache_size, Returned Value = 0, Switch = 1, Policy Value = 999",
           L"xy_cache_size, pmsRet = 4, val = 77"}},
         false},
    };
    for (const auto& [c, logResult] : cases) {
        SCOPED_TRACE(c.what);
        registry_.Clear();
        SetSwitch(c.overrideSwitch);
        SetMachineInt(kValueName, c.machinePresent ? std::optional(2) : std::nullopt);
        // ulongOnFailure stays at 999, which is why the failing cases log "Policy Value = 999".
        g_script = {.code = c.resolution, .ulongValue = 10};
        testutil::LogCapture log;
        uint32_t val = 0;
        Stub().RetrieveUnsignedLongPolicy(kPolicyId, 77, val, logResult);
        ExpectLines(log, L"CPolicyMgrStub::RetrieveUnsignedLongPolicy", c.lines);
    }
}

// String queries log only the result line, whatever the code.
TEST_F(PolicyMgrStubTest, StringQueryLogs) {
    const LogCase cases[] = {
        {"resolved", std::nullopt, 0, true, {L"xy_cache_size, pmsRet = 0, val = resolved"}},
        {"machine", 1, 0, true, {L"xy_cache_size, pmsRet = 1, val = machine"}},
        {"default", 0, 2, false, {L"xy_cache_size, pmsRet = 4, val = default"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        registry_.Clear();
        SetSwitch(c.overrideSwitch);
        SetMachineString(kValueName,
                         c.machinePresent ? std::optional<std::wstring>(L"machine") : std::nullopt);
        g_script = {.code = c.resolution, .stringValue = L"resolved"};
        testutil::LogCapture log;
        std::wstring val;
        Stub().RetrieveWStringPolicy(kPolicyId, L"default", val);
        ExpectLines(log, L"CPolicyMgrStub::RetrieveWStringPolicy", c.lines);
    }
}

// Eight threads released together ask for the instance while the factory sleeps, yet there must be
// exactly one factory call, one shared stub and a delivered true on every thread.
TEST_F(PolicyMgrStubTest, RacingFirstQueriesCreateOneStub) {
    g_factoryDelayMs = 50;  // keep the window open while the others arrive
    g_script = {.code = 0, .boolValue = true};
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<CPolicyMgrStub*> seen(kThreads, nullptr);
    std::vector<int> answers(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            CPolicyMgrStub& stub = CPolicyMgrStub::Instance();
            seen[i] = &stub;
            bool val = false;
            // Records 1 only when the code is 0 and the value is true, that is, the resolved
            // answer.
            answers[i] = stub.RetrieveBoolPolicy(kPolicyId, false, val, false) == 0 && val;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(g_factoryCalls.load(), 1);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_NE(seen[i], nullptr);
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(answers[i], 1);
    }
    // A later call after the race returns the same instance.
    EXPECT_EQ(&CPolicyMgrStub::Instance(), seen[0]);
}

// A thrown creation is not cached: each Instance call after a failure runs the factory again, and
// once a stub exists, further calls leave the factory alone.
TEST_F(PolicyMgrStubTest, FailedCreationIsRetriedOnTheNextCall) {
    g_factoryFailuresLeft = 2;
    EXPECT_THROW(CPolicyMgrStub::Instance(), std::runtime_error);
    EXPECT_THROW(CPolicyMgrStub::Instance(), std::runtime_error);
    EXPECT_EQ(g_factoryCalls.load(), 2);
    CPolicyMgrStub& stub = CPolicyMgrStub::Instance();
    EXPECT_EQ(g_factoryCalls.load(), 3);
    EXPECT_EQ(&CPolicyMgrStub::Instance(), &stub);
    EXPECT_EQ(g_factoryCalls.load(), 3);
}

// With three failures scripted, creation attempts happen one at a time: three callers get the
// exception, the fourth attempt succeeds, and the remaining callers reuse that stub, for four
// factory calls in total.
TEST_F(PolicyMgrStubTest, FailedCreationUnderRacingThreadsStillEndsWithOneStub) {
    g_factoryFailuresLeft = 3;
    g_factoryDelayMs = 10;
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<CPolicyMgrStub*> seen(kThreads, nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            try {
                seen[i] = &CPolicyMgrStub::Instance();
            } catch (const std::runtime_error&) {
                ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Every failure was seen by exactly one caller, which then left; one stub after that.
    EXPECT_EQ(failures.load(), 3);
    EXPECT_EQ(g_factoryCalls.load(), 4);
    for (auto* p : seen) {
        if (p) {
            EXPECT_EQ(p, &CPolicyMgrStub::Instance());
        }
    }
}

// A null factory, or a factory returning null, makes Instance throw logic_error instead of
// building a stub; once a working factory is installed, creation succeeds, so these failures are
// not cached either.
TEST_F(PolicyMgrStubTest, NoResolvedPolicySourceMeansNoStub) {
    LookoutWrapper::ResolvedPolicySourceFactorySeam().Swap(nullptr);
    EXPECT_THROW(CPolicyMgrStub::Instance(), std::logic_error);
    LookoutWrapper::ResolvedPolicySourceFactorySeam().Swap(
        [] { return std::unique_ptr<LookoutWrapper::IResolvedPolicySource>(); });
    EXPECT_THROW(CPolicyMgrStub::Instance(), std::logic_error);
    LookoutWrapper::ResolvedPolicySourceFactorySeam().Swap(&MakeFakeResolver);
    EXPECT_NO_THROW(CPolicyMgrStub::Instance());
}

}  // namespace
