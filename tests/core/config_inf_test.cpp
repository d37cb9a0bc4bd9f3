// The store interface's own rules: slots 16 to 19 sit on a store's own integer
// operations (the in-memory store supplies those here), and a store operation
// answers with a result on every path.
#include "core/config_inf.h"
#include "common/fake_config_store.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <system_error>

namespace {

using namespace Device::Config;

constexpr int32_t kRoot = HKEY_LOCAL_MACHINE_ROOT;
const std::wstring kKey = L"SOFTWARE\\Test";

TEST(ConfigInfIntAdapters, BoolReadsAnyNonZeroIntegerAsTrue) {
    testutil::FakeConfigStore store;
    // Calls go through the CConfigInf base, so the bool and unsigned adapters run on top of the
    // fake store's integer operations.
    CConfigInf& inf = store;
    const struct {
        int32_t stored;
        bool expected;
    } cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}, {INT32_MIN, true}};
    for (const auto& c : cases) {
        ASSERT_EQ(inf.SetIntValue(kRoot, kKey, L"b", c.stored), kConfigOk);
        // Preset to the opposite of the expected result, so a read that left the output alone
        // would fail.
        bool value = !c.expected;
        EXPECT_EQ(inf.GetBoolValue(kRoot, kKey, L"b", value), kConfigOk) << c.stored;
        EXPECT_EQ(value, c.expected) << c.stored;
    }
}

TEST(ConfigInfIntAdapters, BoolWritesOneOrZero) {
    testutil::FakeConfigStore store;
    CConfigInf& inf = store;
    for (const bool b : {false, true}) {
        // Each round first stores 7, so SetBoolValue is seen to overwrite it with exactly 1 or 0
        // rather than keep any non-zero value.
        ASSERT_EQ(inf.SetIntValue(kRoot, kKey, L"b", 7), kConfigOk);
        ASSERT_EQ(inf.SetBoolValue(kRoot, kKey, L"b", b), kConfigOk);
        int32_t raw = 7;
        ASSERT_EQ(inf.GetIntValue(kRoot, kKey, L"b", raw), kConfigOk);
        EXPECT_EQ(raw, b ? 1 : 0);
    }
}

TEST(ConfigInfIntAdapters, ULongPassesAllThirtyTwoBits) {
    testutil::FakeConfigStore store;
    CConfigInf& inf = store;
    // 0x80000000 and 0xFFFFFFFF are negative as int32. The raw read reinterprets them, and
    // GetULongValue restores the same unsigned value.
    for (const uint32_t v : {0u, 2u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        ASSERT_EQ(inf.SetULongValue(kRoot, kKey, L"u", v), kConfigOk);
        int32_t raw = 0;
        ASSERT_EQ(inf.GetIntValue(kRoot, kKey, L"u", raw), kConfigOk);
        EXPECT_EQ(static_cast<uint32_t>(raw), v);
        // ~v always differs from v, so an output left unwritten would show.
        uint32_t back = ~v;
        ASSERT_EQ(inf.GetULongValue(kRoot, kKey, L"u", back), kConfigOk);
        EXPECT_EQ(back, v);
    }
}

TEST(ConfigInfIntAdapters, FailuresPassThroughAndLeaveOutputAlone) {
    testutil::FakeConfigStore store;
    CConfigInf& inf = store;
    ASSERT_EQ(inf.SetStringValue(kRoot, kKey, L"text", L"1"), kConfigOk);
    // "text" holds a String, and the integer-based reads report it as kConfigValueMissing, just
    // like an absent name.
    for (const std::wstring name : {L"missing", L"text"}) {  // absent, and of another type
        // The output is checked with both presets, true and then false, to show that a failed read
        // writes nothing.
        bool b = true;
        EXPECT_EQ(inf.GetBoolValue(kRoot, kKey, name, b), kConfigValueMissing) << name;
        EXPECT_TRUE(b);
        b = false;
        EXPECT_EQ(inf.GetBoolValue(kRoot, kKey, name, b), kConfigValueMissing) << name;
        EXPECT_FALSE(b);
        uint32_t u = 0xDEADBEEF;
        EXPECT_EQ(inf.GetULongValue(kRoot, kKey, name, u), kConfigValueMissing) << name;
        EXPECT_EQ(u, 0xDEADBEEFu);
    }

    // From here on every store write fails with kConfigWriteFailed. The adapters return that code
    // unchanged, and no value is created.
    store.FailWritesWith(kConfigWriteFailed);
    EXPECT_EQ(inf.SetBoolValue(kRoot, kKey, L"b", true), kConfigWriteFailed);
    EXPECT_EQ(inf.SetULongValue(kRoot, kKey, L"u", 5), kConfigWriteFailed);
    EXPECT_FALSE(store.HasValue(kRoot, kKey, L"b"));
    EXPECT_FALSE(store.HasValue(kRoot, kKey, L"u"));
}

// Running out of memory, or of a mutex or thread the runtime cannot set up,
// ends the operation with its failure result instead of ending the host process.
TEST(StoreBoundary, ResourceExhaustionGivesTheFailureResult) {
    // StoreBoundary returns the lambda's result, or the given failure value when the lambda throws
    // one of the resource exceptions below.
    constexpr int kFailed = -7;
    EXPECT_EQ(StoreBoundary(kFailed, [] { return 3; }), 3);
    EXPECT_EQ(StoreBoundary(kFailed, []() -> int { throw std::bad_alloc(); }), kFailed);
    EXPECT_EQ(StoreBoundary(kFailed, []() -> int { throw std::length_error("too long"); }),
              kFailed);
    EXPECT_EQ(StoreBoundary(kFailed,
                            []() -> int {
                                throw std::system_error(
                                    std::make_error_code(std::errc::not_enough_memory));
                            }),
              kFailed);
}

}  // namespace
