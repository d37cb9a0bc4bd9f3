// The wrapper against the Lookout substitute: codes, values, log lines, and a
// Lookout that is missing or lacks the interface.
#include "policy/lookout_wrapper.h"

#include "common/log_capture.h"
#include "core/com_error.h"
#include "policy/lookout_substitute_fixture.h"

#include <gtest/gtest.h>

namespace {

using LookoutWrapper::CPolicyWrapper;
using testutil::LookoutSubstitute;

constexpr wchar_t kBoolTag[] = L"LookoutWrapper::CPolicyWrapper::GetResolvedBoolPolicy";
constexpr wchar_t kULongTag[] = L"LookoutWrapper::CPolicyWrapper::GetResolvedULongPolicy";
constexpr wchar_t kStringTag[] = L"LookoutWrapper::CPolicyWrapper::GetResolvedStringPolicy";
constexpr wchar_t kConvertTag[] = L"LookoutWrapper::ConvertLookoutInterfaceErrorCode";

class LookoutWrapperTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(LookoutSubstitute::Register()) << "Lookout.dll not registered";
    }
    void TearDown() override {
        LookoutSubstitute::OfferInterface(true);
        for (const auto* id : {L"lw_bool", L"lw_ulong", L"lw_string"}) LookoutSubstitute::Clear(id);
    }
    testutil::ComApartment apartment_;
};

TEST_F(LookoutWrapperTest, ErrorCodeConversionKeepsLookoutRangeOnly) {
    testutil::LogCapture log;
    for (int32_t code = 0; code <= 12; ++code)
        EXPECT_EQ(LookoutWrapper::ConvertLookoutInterfaceErrorCode(code), code);
    EXPECT_TRUE(log.Messages(kConvertTag).empty());
    for (const int32_t code : {13, 100, -1})
        EXPECT_EQ(LookoutWrapper::ConvertLookoutInterfaceErrorCode(code), 2);
    const auto lines = log.Messages(kConvertTag);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(
        lines[0],
        L"Failed. Wrong error code 13, Lookout Error Code Max = 13, Expected Error Code Max = 13");
    EXPECT_EQ(
        lines[2],
        L"Failed. Wrong error code -1, Lookout Error Code Max = 13, Expected Error Code Max = 13");
    for (const auto& l : log.Lines()) {
        if (l.tag == kConvertTag) {
            EXPECT_EQ(l.levelWord, 1u);
        }
    }
}

TEST_F(LookoutWrapperTest, BoolAnswers) {
    CPolicyWrapper wrapper;
    const struct {
        std::optional<DWORD> errorCode;
        DWORD value;
        int32_t code;
        bool delivered;  // value written
        bool result;
    } cases[] = {
        {0, 1, 0, true, true},
        {5, 1, 5, true, true},
        {0, 0xFFFFFFFF, 0, true, false},  // -1 is not 1
        {0, 2, 0, true, false},
        {12, 1, 12, false, false},
        {13, 1, 2, false, false},
        {std::nullopt, 1, 2, false, false},  // Lookout left the preset alone
    };
    for (const auto& c : cases) {
        LookoutSubstitute::Set(L"lw_bool", {c.errorCode, c.value});
        bool value = !c.result;  // the opposite of what a delivery would write
        const bool before = value;
        EXPECT_EQ(wrapper.GetResolvedBoolPolicy(L"lw_bool", value), c.code);
        EXPECT_EQ(value, c.delivered ? c.result : before);
    }
}

TEST_F(LookoutWrapperTest, ULongAndStringAnswers) {
    CPolicyWrapper wrapper;
    LookoutSubstitute::Set(L"lw_ulong", {5, 4000000000u});
    uint32_t number = 0;
    EXPECT_EQ(wrapper.GetResolvedULongPolicy(L"lw_ulong", number), 5);
    EXPECT_EQ(number, 4000000000u);

    LookoutSubstitute::Set(L"lw_ulong", {std::nullopt, 7});
    EXPECT_EQ(wrapper.GetResolvedULongPolicy(L"lw_ulong", number), 2);

    LookoutSubstitute::Set(L"lw_string", {0, std::nullopt, L"héllo wörld"});
    std::wstring text = L"old";
    EXPECT_EQ(wrapper.GetResolvedStringPolicy(L"lw_string", text), 0);
    EXPECT_EQ(text, L"héllo wörld");

    LookoutSubstitute::Set(L"lw_string", {0, std::nullopt, std::nullopt, true});
    text = L"old";
    EXPECT_EQ(wrapper.GetResolvedStringPolicy(L"lw_string", text), 0);
    EXPECT_EQ(text, L"");  // success without a string: empty

    LookoutSubstitute::Set(L"lw_string", {13, std::nullopt, L"ignored"});
    text = L"old";
    EXPECT_EQ(wrapper.GetResolvedStringPolicy(L"lw_string", text), 2);
    EXPECT_EQ(text, L"old");

    LookoutSubstitute::Clear(L"lw_string");  // an unknown policy: the substitute answers 3
    EXPECT_EQ(wrapper.GetResolvedStringPolicy(L"lw_string", text), 3);
}

TEST_F(LookoutWrapperTest, LogLinesTellSuccessAndFailure) {
    CPolicyWrapper wrapper;
    testutil::LogCapture log;
    LookoutSubstitute::Set(L"lw_bool", {5, 1});
    bool b = false;
    wrapper.GetResolvedBoolPolicy(L"lw_bool", b);
    LookoutSubstitute::Set(L"lw_ulong", {0, 42});
    uint32_t n = 0;
    wrapper.GetResolvedULongPolicy(L"lw_ulong", n);
    LookoutSubstitute::Set(L"lw_string", {0, std::nullopt, L"abc"});
    std::wstring s;
    wrapper.GetResolvedStringPolicy(L"lw_string", s);
    LookoutSubstitute::Set(L"lw_bool", {13, 1});
    wrapper.GetResolvedBoolPolicy(L"lw_bool", b);

    EXPECT_EQ(log.Messages(kBoolTag),
              (std::vector<std::wstring>{
                  L"Successful. Policy ID = lw_bool, Policy Value = True",
                  L"Failed. Policy ID = lw_bool, Error Code = 13",  // as received
              }));
    EXPECT_EQ(log.Messages(kULongTag),
              std::vector<std::wstring>{L"Successful. Policy ID = lw_ulong, Policy Value = 42"});
    EXPECT_EQ(log.Messages(kStringTag),
              std::vector<std::wstring>{L"Successful. Policy ID = lw_string, Policy Value = abc"});
    for (const auto& l : log.Lines()) {
        if (l.tag == kBoolTag) {
            EXPECT_EQ(l.levelWord, 3u);
        }
    }
}

TEST_F(LookoutWrapperTest, LookoutWithoutTheInterfaceRaisesEPointerOnEveryQuery) {
    LookoutSubstitute::OfferInterface(false);
    CPolicyWrapper wrapper;                   // accepted
    LookoutSubstitute::OfferInterface(true);  // too late: the wrapper connects once
    bool b = false;
    try {
        wrapper.GetResolvedBoolPolicy(L"lw_bool", b);
        ADD_FAILURE() << "no error raised";
    } catch (const policy::ComError& e) {
        EXPECT_EQ(e.hr(), E_POINTER);
    }
    std::wstring s;
    EXPECT_THROW(wrapper.GetResolvedStringPolicy(L"lw_string", s), policy::ComError);
}

TEST_F(LookoutWrapperTest, MissingLookoutRaisesTheCreationError) {
    ASSERT_TRUE(LookoutSubstitute::Unregister());
    try {
        CPolicyWrapper wrapper;
        ADD_FAILURE() << "created without Lookout";
    } catch (const policy::ComError& e) {
        EXPECT_EQ(e.hr(), REGDB_E_CLASSNOTREG);
    }
    ASSERT_TRUE(LookoutSubstitute::Register());
    EXPECT_NO_THROW(CPolicyWrapper());
}

}  // namespace
