// kwpolicy, the support tool: answers with the library's value, names the
// source in plain words and exits with 0, 1 or 2.
#include "common/planted_text.h"
#include "integration_support.h"
#include "policy_setup.h"

#include <gtest/gtest.h>

namespace {

using testutil::LookoutSubstitute;

// A tool run with these arguments, its output without CR.
integration::ProcessResult Tool(const wchar_t* exe, const std::wstring& args) {
    // The executable path is quoted so a bin directory with spaces stays one argument, while the
    // arguments follow unquoted after a space and the tool splits them itself.
    auto r = integration::Run(L"\"" + integration::BinDirectory() + exe + L"\" " + args);
    // Every carriage return is dropped so expectations can use "\n" alone; for example "= 10\r\n"
    // from the tool is compared as "= 10\n".
    std::string text;
    for (const char c : r.output)
        if (c != '\r') text += c;
    r.output = text;
    return r;
}

integration::ProcessResult Kwpolicy(const std::wstring& args) {
    return Tool(L"kwpolicy.exe", args);
}

class PolicyTool : public ::testing::Test {
  protected:
    // Both DLLs are registered once for the whole suite; an empty switch means register. An ASSERT
    // failing here stops the suite before any test runs against unregistered classes.
    static void SetUpTestSuite() {
        ASSERT_TRUE(integration::Regsvr32(L"", integration::ZozadDll()));
        ASSERT_TRUE(integration::Regsvr32(L"", integration::LookoutDll()));
    }
    // Each test may leave a substitute answer, a machine value or the override switch behind, so
    // all three are reset. The next test then starts with no Lookout answer, no "toollimit" value
    // and the override off.
    void TearDown() override {
        LookoutSubstitute::Clear(L"kw_tool_limit");
        integration::ClearMachine(L"toollimit");
        integration::SetOverride(false);
    }
};

TEST_F(PolicyTool, NamesEachSource) {
    // In each row, resolves decides whether the substitute answers, override sets the switch and
    // machine decides whether "toollimit" holds 20. The other fields are substrings and the exit
    // code the tool must give.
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
    // Each row sets all three inputs before running, so the rows do not depend on their order. Row
    // three traces as: Lookout answers, override on, no machine value; the tool prints 10, gives
    // the unreadable-machine-value reason and exits with 1.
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
        // The trailing 5 is the default the tool falls back on; only the last row, with neither
        // Lookout nor a machine value, expects it.
        const auto r = Kwpolicy(L"get ulong kw_tool_limit 5");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        // Only substrings are checked, so other lines the tool prints may change without breaking
        // this test.
        EXPECT_NE(r.output.find(c.value), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.from), std::string::npos) << r.output;
    }
}

TEST_F(PolicyTool, JsonAboutAndErrors) {
    integration::SetOverride(true);
    // With the override on, the machine value 0 must win over the default "true" given on the
    // command line. That is why the JSON is expected to carry false.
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

    // Unregistering Lookout makes the get fail with 0x80040154 and exit 2. The DLL is registered
    // again straight after the call and before the checks, so a failing expectation cannot leave
    // it unregistered for later tests.
    ASSERT_TRUE(integration::Regsvr32(L"/u", integration::LookoutDll()));
    r = Kwpolicy(L"get string kw_tool_limit x");
    ASSERT_TRUE(integration::Regsvr32(L"", integration::LookoutDll()));
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.output.find("0x80040154 (class not registered"), std::string::npos) << r.output;
}

// A Lookout answer through kwpolicy get and a registry value through vaultctl
// reach the terminal only as readable text; letters come out as they are.
TEST_F(PolicyTool, PlantedValuesComeOutEscaped) {
    for (const testutil::PlantedText& p : testutil::kPlantedTexts) {
        SCOPED_TRACE(integration::Narrow(p.name));
        const std::string shown = integration::Narrow(p.shown);
        // The substitute answers with the planted string and no number, so the string type of
        // "get" prints it.
        LookoutSubstitute::Set(L"kw_tool_limit", {0, std::nullopt, p.text});
        auto r = Kwpolicy(L"get string kw_tool_limit x");
        EXPECT_EQ(r.exitCode, 0u) << r.output;
        // The raw output must hold no character that RawCharacterIn reports. Only the escaped form
        // given by p.shown may appear.
        EXPECT_EQ(testutil::RawCharacterIn(r.output), "") << r.output;
        // An rfind at position 0 returning 0 is a starts-with test, so the quoted escaped value
        // must open the output.
        EXPECT_EQ(r.output.rfind("kw_tool_limit = \"" + shown + "\"\n", 0), 0u) << r.output;

        integration::SetMachineString(L"toolnote", p.text);
        // The same planted text is read back as a registry string through vaultctl, kind 0, under
        // DeploymentOptions.
        r = Tool(L"vaultctl.exe", L"get-string 0 DeploymentOptions toolnote");
        EXPECT_EQ(r.exitCode, 0u) << r.output;
        EXPECT_EQ(testutil::RawCharacterIn(r.output), "") << r.output;
        // The escaped text must be the last line, right after the line that ends with the kind.
        EXPECT_TRUE(r.output.ends_with(" (kind 0)\n" + shown + "\n")) << r.output;
    }
    // TearDown does not touch "toolnote", so it is cleared here once after the loop.
    integration::ClearMachine(L"toolnote");
}

// Every tool: a bad argument gets one line naming it and exit code 2; help
// is the usage with examples and the exit codes, and exit code 0.
TEST(ToolArguments, BadArgumentGetsOneLineNamingIt) {
    const struct {
        const wchar_t* exe;
        const wchar_t* args;
        const char* line;
    } cases[] = {
        {L"kwpolicy.exe", L"get ulong kw_tool_limit notanumber",
         "kwpolicy: 'notanumber' is not an unsigned 32-bit number\n"},
        {L"kwpolicy.exe", L"get ulong kw_tool_limit 4294967296",
         "kwpolicy: '4294967296' is not an unsigned 32-bit number\n"},
        {L"kwpolicy.exe", L"get int kw_tool_limit 1",
         "kwpolicy: unknown type 'int' (bool, ulong or string)\n"},
        {L"kwpolicy.exe", L"get bool kw_tool_limit maybe",
         "kwpolicy: 'maybe' is not a boolean (true, false, 1 or 0)\n"},
        {L"kwpolicy.exe", L"set int kw_tool_limit 1",
         "kwpolicy: unknown type 'int' (bool, ulong or string)\n"},
        {L"kwpolicy.exe", L"set ulong kw_tool_limit -1",
         "kwpolicy: '-1' is not an unsigned 32-bit number\n"},
        {L"kwpolicy.exe", L"override maybe", "kwpolicy: 'maybe' is not on or off\n"},
        {L"kwpolicy.exe", L"fetch x",
         "kwpolicy: unknown command 'fetch' (get, about, set, delete or override)\n"},
        {L"kwpolicy.exe", L"about --xml", "kwpolicy: unknown option '--xml' (--json)\n"},
        {L"kwpolicy.exe", L"",
         "kwpolicy: no command given (get, about, set, delete or override)\n"},
        {L"vaultctl.exe", L"get-int 9 Key Name",
         "vaultctl: '9' is not a store kind (0, 1, 2 or 3)\n"},
        {L"vaultctl.exe", L"set-int 0 Key Name ten", "vaultctl: 'ten' is not a 32-bit number\n"},
        {L"vaultctl.exe", L"get-int 0 Key", "vaultctl: get-int takes KIND KEY NAME\n"},
        {L"vaultctl.exe", L"remove 0 Key Name",
         "vaultctl: unknown command 'remove' (set-int, set-string, get-int or get-string)\n"},
    };
    // Comparing the whole output, not a substring, enforces exactly one line. In the second row,
    // 4294967296 is one past the largest unsigned 32-bit value and must be refused like
    // "notanumber".
    for (const auto& c : cases) {
        SCOPED_TRACE(integration::Narrow(std::wstring(c.exe) + L" " + c.args));
        const auto r = Tool(c.exe, c.args);
        EXPECT_EQ(r.exitCode, 2u);
        EXPECT_EQ(r.output, c.line);
    }
}

TEST(ToolArguments, HelpShowsUsageExamplesAndExitCodes) {
    const struct {
        const wchar_t* exe;
        const char* example;
    } tools[] = {
        {L"kwpolicy.exe", "kwpolicy get bool kw_sso_enabled false"},
        {L"vaultctl.exe", "vaultctl get-int 0 DeploymentOptions LogLevel"},
        {L"logreader.exe", "logreader --level 3 Keywarden"},
    };
    for (const auto& t : tools) {
        // Both help spellings must give the same kind of output and exit 0.
        for (const wchar_t* help : {L"--help", L"/?"}) {
            SCOPED_TRACE(integration::Narrow(std::wstring(t.exe) + L" " + help));
            const auto r = Tool(t.exe, help);
            EXPECT_EQ(r.exitCode, 0u);
            EXPECT_EQ(r.output.rfind("usage:", 0), 0u) << r.output;
            EXPECT_NE(r.output.find(t.example), std::string::npos) << r.output;
            // The substring leaves off the first letter, so "Exit code" and "exit code" both
            // match.
            EXPECT_NE(r.output.find("xit code: 0 "), std::string::npos) << r.output;
            EXPECT_NE(r.output.find(" 2 bad usage"), std::string::npos) << r.output;
        }
    }
}

}  // namespace
