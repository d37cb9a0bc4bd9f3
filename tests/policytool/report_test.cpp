// kwpolicy report on a prepared installation, run as a support engineer runs
// it: what it flags first, the three sources of a policy, and the same story
// in text, JSON and HTML.
#include "common/lookout_substitute_fixture.h"
#include "installation.h"
#include "json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

using reporttest::JsonReader;
using reporttest::JsonValue;
using reporttest::Kwpolicy;
using testutil::LookoutSubstitute;

// One policy answered by each source, and one whose answer is markup.
const std::wstring kPolicies =
    L"ulong:kw_report_lookout=5 ulong:kw_report_machine=5 ulong:kw_report_default=5 "
    L"string:kw_report_text=plain";

// Answers for the substitute resolver and registry values under the installation's config root are
// set once for the suite and removed afterwards, so other suites see none of them.
class Report : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The report later shows 10 for this id as resolved by Lookout.
        LookoutSubstitute::Set(L"kw_report_lookout", {0, 10});
        // An answer made of markup, which every output form must show as text.
        LookoutSubstitute::Set(L"kw_report_text", {0, std::nullopt, L"<script>alert(1)</script>"});
        // With their answers cleared, these two fall back to machine policy and to the given
        // default respectively.
        LookoutSubstitute::Clear(L"kw_report_machine");
        LookoutSubstitute::Clear(L"kw_report_default");
        // The machine-policy value that the report shows for kw_report_machine, 20, instead of the
        // default 5.
        reporttest::SetDword(reporttest::kPolicies, L"reportmachine", 20);
        // This yields both the range problem and the OUT OF RANGE tag.
        reporttest::SetDword(reporttest::kPolicies, L"LogLevel", 9);  // beyond 4
        reporttest::SetDword(reporttest::kPolicies, L"LogFileCount", 5);
        // Written as text, so the report shows the default 0 and names REG_SZ as the reason.
        reporttest::SetText(reporttest::kPolicies, L"LogObfuscationEnabled", L"1");
        // With this off and the service stopped, the report chooses the INI store for store kind
        // 1.
        reporttest::SetDword(reporttest::kSwitches, L"FullRegistryEnabled", 0);
    }
    static void TearDownTestSuite() {
        for (const wchar_t* id : {L"kw_report_lookout", L"kw_report_text"})
            LookoutSubstitute::Clear(id);
        for (const wchar_t* name :
             {L"reportmachine", L"LogLevel", L"LogFileCount", L"LogObfuscationEnabled"})
            reporttest::DeleteValue(reporttest::kPolicies, name);
        reporttest::DeleteValue(reporttest::kSwitches, L"FullRegistryEnabled");
    }
};

// A missing text is recorded as a failure, but npos is still returned, so the test goes on and any
// ordering check that uses it fails too.
size_t Find(const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << "missing: " << what << "\nin:\n" << text;
    return at;
}

TEST_F(Report, FlagsWhatLooksWrongFirstAndNamesEverySource) {
    const auto r = Kwpolicy(L"report " + kPolicies);
    ASSERT_EQ(r.exitCode, 1u) << r.out << r.err;  // done, something looks wrong
    const std::string& t = r.out;
    const std::string inst = reporttest::Utf8(reporttest::kInstall);

    // The problems come before everything else, the stopped service first.
    const size_t problems = Find(t, "Problems (3)\n");
    const size_t service = Find(t, "  ! The vault service VESKAccess is not running (stopped)");
    const size_t range = Find(t,
                              "  ! LogLevel = 9 is outside its range 1 to 4 "
                              "(HKEY_LOCAL_MACHINE\\SOFTWARE\\ZozadReportTest\\Pellmark\\"
                              "DeploymentOptions [LogLevel]).\n");
    const size_t aside = Find(t, "  ! A damaged journal was kept aside: " + inst +
                                     "VaultStore\\VESKStore1.jnl.damaged-20240101T000000Z (50 "
                                     "bytes).\n");
    EXPECT_LT(problems, service);
    EXPECT_LT(service, range);
    EXPECT_LT(range, aside);
    // Every problem comes before the Installation section.
    EXPECT_LT(aside, Find(t, "\nInstallation\n"));

    // Each source, in the words of `kwpolicy get`.
    for (const char* setting : {
             "  kw_report_lookout = 10  [differs from the default]\n"
             "    from:    resolved by Lookout\n",
             "  kw_report_machine = 20  [differs from the default]\n"
             "    from:    machine policy, because resolution by Lookout failed\n",
             "  kw_report_default = 5\n    from:    the default given, because resolution "
             "failed and no machine policy value was readable\n",
             "  LogLevel = 9  [OUT OF RANGE 1 to 4]  [differs from the default]\n"
             "    from:    set on this machine\n",
             "  LogFileCount = 5  [differs from the default]\n    from:    set on this machine\n",
             "  LogObfuscationEnabled = 0\n    from:    the default: the value is REG_SZ, which "
             "the library does not read\n",
             "  NamedPipeTimeOutSecs = 10\n    from:    the default: no value set\n",
         })
        Find(t, setting);

    // Installation, service, stores and logs as found.
    Find(t, "  folder:       " + inst + " (from the vault service's ImagePath \"" + inst +
                "VESKAccess.exe\")\n");
    Find(t, "  config root:  HKEY_LOCAL_MACHINE\\SOFTWARE\\ZozadReportTest\\Pellmark (from " +
                inst + "Data\\Config.ini [ConfigInf] RootKey)\n");
    Find(t, std::string("  ZOZAD.dll             version ") + ZOZAD_VERSION_TEXT + ".0\n");
    Find(t, std::string("  Lookout\\Lookout.dll   version ") + ZOZAD_VERSION_TEXT + ".0\n");
    Find(t, "  start type:   automatic\n");
    // Mirrors the FailureActions that the installation wrote: 5000 ms, 60000 ms and a reset after
    // 86400 s.
    Find(t,
         "  recovery:     1st failure: restart the service after 5 s\n"
         "                2nd failure: restart the service after 60 s\n"
         "                3rd and later failures: take no action\n"
         "                the failure count is reset after 86400 s without failure\n");
    Find(t, "    " + inst + "VaultStore\\VESKStore1.jnl: 100 bytes, passes the trust check\n");
    // The installation writes only the first journal, so the second has none.
    Find(t, "    " + inst + "VaultStore\\VESKStore2.jnl: none yet\n");
    Find(t,
         "  store kind 1: INI store (Data\\ConfigData.ini) (FullRegistryEnabled is off and the "
         "vault service is not running)\n");
    Find(t,
         "  store kind 2: INI store (Data\\ConfigData.ini) (kind 2 never uses the registry and "
         "the vault service is not running)\n");
    // The current file of each component, read in its own format; the
    // rotated file's error is not the current story.
    Find(t, "  Keywarden: " + inst + "logs\\Keywarden.log (plain, ");
    // Only the L:1 lines of the current file appear; the L:3 line and the rotated file's error
    // must not, as the last two checks confirm.
    Find(t,
         "    L:1, CPolicyMgrStub::Instance, first error\n"
         "    L:1, LookoutWrapper::CPolicyWrapper, second error\n");
    Find(t, "  VESKAccess: " + inst + "logs\\VESKAccess.enl (scrambled, ");
    Find(t, "    L:1, CNamedPipeBase::CreateClientPipe(), Failed to CreateFile 2.\n");
    EXPECT_EQ(t.find("rotated error"), std::string::npos);
    EXPECT_EQ(t.find("L:3, CPolicyMgrStub::RetrieveBoolPolicy"), std::string::npos);
}

TEST_F(Report, JsonTellsTheSameStoryAsTheText) {
    const auto text = Kwpolicy(L"report " + kPolicies);
    // The text run above supplies the form that every JSON field is matched against.
    const auto json = Kwpolicy(L"report --json " + kPolicies);
    ASSERT_EQ(json.exitCode, 1u) << json.err;
    const auto parsed = JsonReader::Parse(json.out);
    ASSERT_TRUE(parsed) << json.out;
    const JsonValue& doc = *parsed;

    // Each problem string appears in the text verbatim after "  ! ".
    ASSERT_EQ(doc["problems"].items.size(), 3u);
    for (const JsonValue& p : doc["problems"].items) Find(text.out, "  ! " + p.text + "\n");
    EXPECT_EQ(doc["service"]["state"].text, "stopped");
    EXPECT_FALSE(doc["switches"]["fullRegistryEnabled"].boolean);

    // LogSyncEnabled comes from the machine because the installation sets it to 0; nothing sets
    // WindowsEventLogEnabled, so it keeps its default.
    const std::pair<const char*, const char*> sources[] = {
        {"kw_report_lookout", "lookout"}, {"kw_report_machine", "machine"},
        {"kw_report_default", "default"}, {"LogLevel", "machine"},
        {"LogSyncEnabled", "machine"},    {"WindowsEventLogEnabled", "default"},
    };
    for (const auto& [id, source] : sources) {
        const auto& settings = doc["settings"].items;
        const auto row = std::find_if(settings.begin(), settings.end(),
                                      [&](const JsonValue& s) { return s["id"].text == id; });
        ASSERT_NE(row, settings.end()) << id;
        EXPECT_EQ((*row)["source"].text, source) << id;
    }
    // Every setting, store kind and error line of the JSON is in the text as well.
    EXPECT_EQ(doc["settings"].items.size(), 13u);
    for (const JsonValue& s : doc["settings"].items) {
        SCOPED_TRACE(s["id"].text);
        Find(text.out, "  " + s["id"].text + " = " + s["value"].text);
        Find(text.out,
             "\n    from:    " + s["why"].text + "\n    where:   " + s["location"].text + "\n");
        // Only LogLevel, at 9, lies outside its range of 1 to 4.
        EXPECT_EQ(s["inRange"].boolean, s["id"].text != "LogLevel");
    }
    for (const JsonValue& k : doc["stores"].items)
        Find(text.out, "  store kind " + std::to_string(static_cast<int>(k["kind"].number)) + ": " +
                           k["store"].text + " (" + k["why"].text + ")\n");
    size_t errorLines = 0;
    for (const JsonValue& c : doc["logs"]["components"].items)
        for (const JsonValue& line : c["lastErrors"].items) {
            Find(text.out, "    " + line.text + "\n");
            ++errorLines;
        }
    // Two error lines come from Keywarden.log and one from VESKAccess.enl.
    EXPECT_EQ(errorLines, 3u);
    // The markup answer is plain text in every form.
    Find(text.out, "  kw_report_text = \"<script>alert(1)</script>\"");
}

// The page for people: one file, nothing fetched, no script, and text that
// stays text. The browser check (html_report_test.sh) renders what this
// leaves in build\policytool\.
TEST_F(Report, HtmlIsOneSelfContainedPage) {
    // The page stays in the output folder after the test for the browser check; deleting it first
    // means a stale file cannot pass.
    const std::wstring page = reporttest::OutputDirectory() + L"report.html";
    ::DeleteFileW(page.c_str());
    const auto r = Kwpolicy(L"report --html \"" + page + L"\" " + kPolicies);
    ASSERT_EQ(r.exitCode, 1u) << r.out << r.err;
    EXPECT_EQ(r.out, "report written to " + reporttest::Utf8(page) + " (3 problems)\n");
    std::ifstream in(reporttest::Utf8(page), std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(html.empty());
    // Each string would fetch something or run a script.
    for (const char* absent : {"<script", "http:", "https:", " src=", "url(", "<link", "@import"})
        EXPECT_EQ(html.find(absent), std::string::npos) << absent;
    // The markup answer of kw_report_text appears escaped.
    Find(html, "&lt;script&gt;alert(1)&lt;/script&gt;");
    Find(html, "@media print");

    // What the browser must show: every setting's row with its value.
    const auto json = JsonReader::Parse(Kwpolicy(L"report --json " + kPolicies).out);
    ASSERT_TRUE(json);
    // Lists each setting id, one per line, for the browser check to look for in the page.
    std::ofstream rows(reporttest::Utf8(reporttest::OutputDirectory() + L"report-settings.txt"),
                       std::ios::binary | std::ios::trunc);
    for (const JsonValue& s : (*json)["settings"].items) {
        Find(html, "<tr class=\"setting");
        // Each setting from the JSON must have its own element id in the page.
        Find(html, "id=\"setting-" + s["id"].text + "\"");
        rows << s["id"].text << '\n';
    }
}

// Each bad argument must give exit code 2, exactly one line on standard error, and nothing on
// standard output.
TEST(ReportArguments, BadArgumentsGetOneLineAndExitCode2) {
    const struct {
        const wchar_t* args;
        const char* line;
    } cases[] = {
        {L"report --xml", "kwpolicy: unknown option '--xml' (--json or --html FILE)\n"},
        {L"report --html", "kwpolicy: --html needs a file name\n"},
        {L"report --json --html x.html", "kwpolicy: --json and --html cannot be combined\n"},
        {L"report kw_lock_timeout",
         "kwpolicy: 'kw_lock_timeout' is not TYPE:ID[=DEFAULT] (e.g. ulong:kw_lock_timeout=60)\n"},
        {L"report int:kw_x=1",
         "kwpolicy: unknown type 'int' in 'int:kw_x=1' (bool, ulong or "
         "string)\n"},
        {L"report ulong:kw_x=-1", "kwpolicy: '-1' is not an unsigned 32-bit number\n"},
        {L"report bool:kw_x=maybe", "kwpolicy: 'maybe' is not true or false\n"},
        {L"report ulong:=1", "kwpolicy: no policy id in 'ulong:=1'\n"},
        {L"watch LogLevels",
         "kwpolicy: unknown setting 'LogLevels' (MachinePolicyOverrideEnabled, "
         "FullRegistryEnabled, LogLevel, LogFileSize, LogFileCount, LogObfuscationEnabled, "
         "LogSyncEnabled, WindowsEventLogEnabled, NamedPipeTimeOutSecs; or TYPE:ID[=DEFAULT] for "
         "a policy)\n"},
        {L"watch --every 5", "kwpolicy: unknown option '--every' for watch\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(reporttest::Utf8(c.args));
        const auto r = Kwpolicy(c.args);
        EXPECT_EQ(r.exitCode, 2u);
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "");
    }
    // Help is not an error: exit code 0 and usage on standard output.
    const auto help = Kwpolicy(L"report --help");
    EXPECT_EQ(help.exitCode, 0u);
    Find(help.out, "  kwpolicy report [--json | --html FILE] [TYPE:ID[=DEFAULT]]...\n");
    Find(help.out, "  kwpolicy watch [ID | TYPE:ID[=DEFAULT]]...\n");
}

}  // namespace
