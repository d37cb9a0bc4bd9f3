// kwpolicy, the support tool: answers with the library's value, names the
// source in plain words and exits with 0, 1 or 2.
#include "integration_support.h"
#include "policy_setup.h"

#include <gtest/gtest.h>

namespace {

using testutil::LookoutSubstitute;

integration::ProcessResult Kwpolicy(const std::wstring& args) {
    auto r = integration::Run(L"\"" + integration::BinDirectory() + L"kwpolicy.exe\" " + args);
    std::string text;
    for (const char c : r.output)
        if (c != '\r') text += c;
    r.output = text;
    return r;
}

class PolicyTool : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(integration::Regsvr32(L"", integration::ZozadDll()));
        ASSERT_TRUE(integration::Regsvr32(L"", integration::LookoutDll()));
    }
    void TearDown() override {
        LookoutSubstitute::Clear(L"kw_tool_limit");
        integration::ClearMachine(L"toollimit");
        integration::SetOverride(false);
    }
};

TEST_F(PolicyTool, NamesEachSource) {
    const struct {
        bool resolves;
        bool override;
        bool machine;
        const char* value;
        const char* from;
        DWORD exitCode;
    } cases[] = {
        {true, false, true, "= 10\n", "from:    resolved by Lookout\n", 0},
        {true, true, true, "= 20\n", "from:    machine policy (the override switch is on)\n", 0},
        {true, true, false, "= 10\n", "because the machine policy value was unreadable\n", 1},
        {false, false, true, "= 20\n",
         "from:    machine policy, because resolution by Lookout failed\n", 0},
        {false, false, false, "= 5\n", "from:    the default given", 1},
    };
    for (const auto& c : cases) {
        if (c.resolves)
            LookoutSubstitute::Set(L"kw_tool_limit", {0, 10});
        else
            LookoutSubstitute::Clear(L"kw_tool_limit");
        integration::SetOverride(c.override);
        if (c.machine)
            integration::SetMachineDword(L"toollimit", 20);
        else
            integration::ClearMachine(L"toollimit");
        const auto r = Kwpolicy(L"get ulong kw_tool_limit 5");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.value), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.from), std::string::npos) << r.output;
    }
}

TEST_F(PolicyTool, JsonAboutAndErrors) {
    integration::SetOverride(true);
    integration::SetMachineDword(L"toollimit", 0);
    auto r = Kwpolicy(L"get bool kw_tool_limit true --json");
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("\"value\":false,\"hresult\":\"0x00000000\",\"pmsRet\":3"),
              std::string::npos)
        << r.output;

    r = Kwpolicy(L"about");
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_NE(r.output.find("installation path: C:\\Program Files\\Orvantis\\"), std::string::npos)
        << r.output;

    r = Kwpolicy(L"get ulong kw_tool_limit minus-one");
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.output.find("usage:"), std::string::npos) << r.output;

    ASSERT_TRUE(integration::Regsvr32(L"/u", integration::LookoutDll()));
    r = Kwpolicy(L"get string kw_tool_limit x");
    ASSERT_TRUE(integration::Regsvr32(L"", integration::LookoutDll()));
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.output.find("0x80040154 (class not registered"), std::string::npos) << r.output;
}

}  // namespace
