// Script clients: VBScript and JScript through cscript, reaching every method
// by name. cscript reports script errors by printing nothing and exiting 0, so
// each script ends with a marker that the test looks for.
#include "integration_support.h"
#include "policy_setup.h"

#include <gtest/gtest.h>

namespace {

using integration::Regsvr32;
using testutil::LookoutSubstitute;

// Scripts are written to the user's temp directory.
std::wstring ScriptPath(const wchar_t* name) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + name;
}

// Writes the script, runs it through cscript without its banner, and deletes the file. Carriage
// returns are stripped so tests can search for lines ending in "\n" alone.
std::string RunScript(const wchar_t* name, const std::string& text) {
    const std::wstring path = ScriptPath(name);
    integration::WriteFile(path, text);
    const auto r = integration::Run(L"cscript.exe //nologo \"" + path + L"\"");
    ::DeleteFileW(path.c_str());
    std::string out;
    for (const char c : r.output)
        if (c != '\r') out += c;
    return out;
}

class Scripts : public ::testing::Test {
  protected:
    // Both libraries are registered per machine once for the suite, because the scripts create the
    // classes by ProgID.
    static void SetUpTestSuite() {
        ASSERT_TRUE(Regsvr32(L"", integration::ZozadDll()));
        ASSERT_TRUE(Regsvr32(L"", integration::LookoutDll()));
    }
    // The three substitute answers and the machine string, with the override off, form the
    // baseline every script reads; TearDown removes each of them.
    void SetUp() override {
        LookoutSubstitute::Set(L"kw_script_flag", {0, 1});
        LookoutSubstitute::Set(L"kw_script_count", {5, 42});
        LookoutSubstitute::Set(L"kw_script_name", {0, std::nullopt, L"from Lookout"});
        integration::SetOverride(false);
        integration::SetMachineString(L"scriptname", L"from the machine");
    }
    void TearDown() override {
        for (const auto* id : {L"kw_script_flag", L"kw_script_count", L"kw_script_name"})
            LookoutSubstitute::Clear(id);
        integration::ClearMachine(L"scriptname");
        integration::SetOverride(false);
    }
};

TEST_F(Scripts, VBScriptCallsEveryMethodByName) {
    const std::string out = RunScript(L"zozad_test.vbs", R"(
Set p = CreateObject("ZOZAD.PolicyProvider")
WScript.Echo "flag=" & p.RetrieveBoolPolicy("kw_script_flag", False)
WScript.Echo "count=" & p.RetrieveUnsignedLongPolicy("kw_script_count", 7)
WScript.Echo "name=" & p.RetrieveStringPolicy("kw_script_name", "fallback")
WScript.Echo "unknown=" & p.RetrieveStringPolicy("kw_script_unknown", "fallback")
Set a = CreateObject("ZOZAD.AboutInfoProvider")
WScript.Echo "root=" & a.GetKWRegistryRoot()
WScript.Echo "path=" & a.GetKWInstallPath()
WScript.Echo "MARKER-END"
)");
    // VBScript prints a VARIANT_TRUE as True, whereas JScript below prints true.
    EXPECT_NE(out.find("flag=True\n"), std::string::npos) << out;
    EXPECT_NE(out.find("count=42\n"), std::string::npos) << out;
    EXPECT_NE(out.find("name=from Lookout\n"), std::string::npos) << out;
    EXPECT_NE(out.find("unknown=fallback\n"), std::string::npos) << out;
    // The C++ literal escapes its backslashes; the script output holds single ones.
    EXPECT_NE(out.find("root=SOFTWARE\\Halvern\\Pellmark\n"), std::string::npos) << out;
    EXPECT_NE(out.find("path=C:\\Program Files\\Orvantis\\\n"), std::string::npos) << out;
    EXPECT_NE(out.find("MARKER-END"), std::string::npos) << out;
}

TEST_F(Scripts, JScriptSeesTheOverride) {
    // With the override on, the machine string replaces the resolved name, while flag and count
    // have no machine value.
    integration::SetOverride(true);
    const std::string out = RunScript(L"zozad_test.js", R"(
var p = new ActiveXObject("ZOZAD.PolicyProvider");
WScript.Echo("name=" + p.RetrieveStringPolicy("kw_script_name", "fallback"));
WScript.Echo("flag=" + p.RetrieveBoolPolicy("kw_script_flag", false));
WScript.Echo("count=" + p.RetrieveUnsignedLongPolicy("kw_script_count", 7));
var a = new ActiveXObject("ZOZAD.AboutInfoProvider");
WScript.Echo("root=" + a.GetKWRegistryRoot());
WScript.Echo("path=" + a.GetKWInstallPath());
WScript.Echo("MARKER-END");
)");
    EXPECT_NE(out.find("name=from the machine\n"), std::string::npos)
        << out;  // override on, value present
    EXPECT_NE(out.find("flag=true\n"), std::string::npos)
        << out;  // no machine value: resolved (S_FALSE)
    EXPECT_NE(out.find("count=42\n"), std::string::npos) << out;
    EXPECT_NE(out.find("root=SOFTWARE\\Halvern\\Pellmark\n"), std::string::npos) << out;
    EXPECT_NE(out.find("MARKER-END"), std::string::npos) << out;
}

// Errors raised inside the library reach the script as an HRESULT instead of
// killing the script host.
TEST_F(Scripts, AMissingLookoutIsAScriptErrorNotACrash) {
    // With the library unregistered, the provider's inner creation fails. On Error Resume Next
    // lets the script print Err.Number instead of stopping.
    ASSERT_TRUE(Regsvr32(L"/u", integration::LookoutDll()));
    const std::string out = RunScript(L"zozad_err.vbs", R"(
On Error Resume Next
Set p = CreateObject("ZOZAD.PolicyProvider")
v = p.RetrieveBoolPolicy("kw_script_flag", True)
WScript.Echo "err=" & Hex(Err.Number)
Err.Clear
v = p.RetrieveStringPolicy("kw_script_name", "x")
WScript.Echo "err2=" & Hex(Err.Number)
WScript.Echo "MARKER-END"
)");
    // Re-registered before any check, so a failed expectation cannot leave later tests without the
    // library.
    ASSERT_TRUE(Regsvr32(L"", integration::LookoutDll()));
    // VBScript reports "class not registered" (80040154) as its own error 429.
    EXPECT_NE(out.find("err=1AD\n"), std::string::npos) << out;
    // After Err.Clear the string method fails the same way, so each method reports the creation
    // error separately.
    EXPECT_NE(out.find("err2=1AD\n"), std::string::npos) << out;
    EXPECT_NE(out.find("MARKER-END"), std::string::npos) << out;
}

}  // namespace
