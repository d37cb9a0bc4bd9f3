// The child-test helper passes a child only when it ran exactly the one test
// it named, to its end.
#include "common/child_process.h"

#include <gtest/gtest.h>

namespace {

TEST(DISABLED_ChildProbe, Passes) {
    SUCCEED();
}
TEST(DISABLED_ChildProbe, PassesToo) {
    SUCCEED();
}
TEST(DISABLED_ChildProbe, Skips) {
    GTEST_SKIP() << "as a child whose precondition is missing";
}
TEST(DISABLED_ChildProbe, Fails) {
    ADD_FAILURE() << "as a failing child";
}

TEST(ChildTest, PassesOnlyWhenExactlyTheNamedTestRanToItsEnd) {
    const struct {
        const wchar_t* filter;
        int code;
    } cases[] = {
        {L"DISABLED_ChildProbe.Passes", 0},
        {L"DISABLED_ChildProbe.Pases", testutil::kChildRanNoSingleTest},  // misspelt
        {L"DISABLED_ChildProbe.Skips", testutil::kChildRanNoSingleTest},
        {L"DISABLED_ChildProbe.Pass*", testutil::kChildRanNoSingleTest},  // two
        {L"DISABLED_ChildProbe.Fails", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testutil::RunChildTest(testutil::SelfPath(), c.filter), c.code) << c.filter;
}

}  // namespace
