// Text planted where kwpolicy reads (Lookout answers set in the registry,
// lines in a log file) reaches an administrator's terminal only as readable
// text: the text report and watch print escape sequences, bells, clipboard
// writes and bidirectional overrides as escapes and ordinary letters as they
// are; JSON carries the exact text in JSON's own escapes; the HTML page shows
// what the text report shows.
#include "common/log_test_support.h"
#include "common/lookout_substitute_fixture.h"
#include "common/planted_text.h"
#include "installation.h"
#include "json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

using reporttest::JsonReader;
using reporttest::JsonValue;
using reporttest::Kwpolicy;
using reporttest::Utf8;
using testutil::kPlantedTexts;
using testutil::LookoutSubstitute;
using testutil::PlantedText;
using testutil::RawCharacterIn;

// The planted log, under the installation's logs folder; its lines appear as the Lookout
// component's last errors in the JSON report.
const std::wstring kLookoutLog = reporttest::kInstall + L"logs\\Lookout.log";

std::wstring PolicyId(const PlantedText& p) {
    return std::wstring(L"kw_planted_") + p.name;
}

// The same builder writes the planted log lines and forms the expected ones, with p.text going in
// and p.shown expected back.
std::wstring LogLine(const std::wstring& text) {
    return L"L:1, Planted, " + text;
}

// "string:kw_planted_colour=plain ..." for every planted text.
std::wstring NamedPolicies() {
    // Each argument starts with a space, so the result is appended straight after the command
    // word; the default "plain" differs from each planted answer, which the text report marks with
    // "[differs".
    std::wstring args;
    for (const PlantedText& p : kPlantedTexts) args += L" string:" + PolicyId(p) + L"=plain";
    return args;
}

size_t Find(const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    // On a miss, the failure shows the whole text, and npos is returned.
    EXPECT_NE(at, std::string::npos) << "missing: " << what << "\nin:\n" << text;
    return at;
}

// The answers and log lines are planted once for the suite, not per test, and removed at its end.
class Planted : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::vector<std::wstring> lines;
        for (const testutil::PlantedText& p : kPlantedTexts) {
            LookoutSubstitute::Set(PolicyId(p), {0, std::nullopt, p.text});
            lines.push_back(LogLine(p.text));
        }
        logtest::WriteLogFile(kLookoutLog, lines, false);
    }
    static void TearDownTestSuite() {
        for (const testutil::PlantedText& p : kPlantedTexts) LookoutSubstitute::Clear(PolicyId(p));
        ::DeleteFileW(kLookoutLog.c_str());
    }
};

TEST_F(Planted, TextReportShowsItEscapedAndLettersAsTheyAre) {
    const auto r = Kwpolicy(L"report" + NamedPolicies());
    ASSERT_EQ(r.exitCode, 1u) << r.out << r.err;
    // None of the raw planted characters may reach the output.
    EXPECT_EQ(RawCharacterIn(r.out), "") << r.out;
    for (const testutil::PlantedText& p : kPlantedTexts) {
        SCOPED_TRACE(Utf8(p.name));
        // The value appears in its shown, escaped form between quotes, flagged as differing from
        // the default.
        Find(r.out, "  " + Utf8(PolicyId(p)) + " = \"" + Utf8(p.shown) + "\"  [differs");
        // The planted log line appears on a line of its own, indented by four spaces.
        Find(r.out, "\n    " + Utf8(LogLine(p.shown)) + "\n");
    }
}

TEST_F(Planted, JsonCarriesTheExactTextInItsEscapes) {
    const auto r = Kwpolicy(L"report --json" + NamedPolicies());
    ASSERT_EQ(r.exitCode, 1u) << r.err;
    EXPECT_EQ(RawCharacterIn(r.out), "") << r.out;
    const auto parsed = JsonReader::Parse(r.out);
    ASSERT_TRUE(parsed) << r.out;
    const auto& settings = (*parsed)["settings"].items;
    const auto& components = (*parsed)["logs"]["components"].items;
    const auto lookout = std::find_if(components.begin(), components.end(), [](const JsonValue& c) {
        return c["component"].text == "Lookout";
    });
    ASSERT_NE(lookout, components.end());
    const auto& errors = (*lookout)["lastErrors"].items;
    // One last error per planted text, in planting order, so errors[i] belongs to
    // kPlantedTexts[i].
    ASSERT_EQ(errors.size(), std::size(kPlantedTexts));
    for (size_t i = 0; i < std::size(kPlantedTexts); ++i) {
        const testutil::PlantedText& p = kPlantedTexts[i];
        SCOPED_TRACE(Utf8(p.name));
        const auto row = std::find_if(settings.begin(), settings.end(), [&](const JsonValue& s) {
            return s["id"].text == Utf8(PolicyId(p));
        });
        ASSERT_NE(row, settings.end());
        // JSON keeps the raw text, quotes included; only JSON's own escapes stand between it and
        // the output.
        EXPECT_EQ((*row)["value"].text, "\"" + Utf8(p.text) + "\"");
        EXPECT_EQ(errors[i].text, Utf8(LogLine(p.text)));
    }
}

TEST_F(Planted, HtmlPageShowsWhatTheTextShows) {
    // The page is read whole in binary and deleted before any check, so no file remains when a
    // check fails.
    const std::wstring page = reporttest::OutputDirectory() + L"planted.html";
    const auto r = Kwpolicy(L"report --html \"" + page + L"\"" + NamedPolicies());
    ASSERT_EQ(r.exitCode, 1u) << r.out << r.err;
    std::ifstream in(Utf8(page), std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    ::DeleteFileW(page.c_str());
    ASSERT_FALSE(html.empty());
    EXPECT_EQ(RawCharacterIn(html), "");
    for (const testutil::PlantedText& p : kPlantedTexts) {
        SCOPED_TRACE(Utf8(p.name));
        // The HTML cell shows the same escaped form as the text report, with the quotes as &quot;.
        Find(html, "<td class=\"value\">&quot;" + Utf8(p.shown) + "&quot;");
        Find(html, Utf8(LogLine(p.shown)) + "\n");
    }
}

// Lookout's answers, which watch polls, both as first seen and as changed.
TEST_F(Planted, WatchShowsItEscapedBeforeAndAfterAChange) {
    reporttest::RunningTool tool(L"watch" + NamedPolicies());
    ASSERT_TRUE(tool.started());
    const size_t n = std::size(kPlantedTexts);
    // One line per named policy is expected first, in the order given.
    auto lines = tool.WaitForLines(n, 15000);
    ASSERT_EQ(lines.size(), n);
    for (size_t i = 0; i < n; ++i) {
        const testutil::PlantedText& p = kPlantedTexts[i];
        EXPECT_EQ(RawCharacterIn(lines[i]), "") << lines[i];
        Find(lines[i],
             "  " + Utf8(PolicyId(p)) + " = \"" + Utf8(p.shown) + "\" (resolved by Lookout)");
    }
    // The first answer takes the second's text: old and new in one line.
    const testutil::PlantedText &first = kPlantedTexts[0], &second = kPlantedTexts[1];
    // Giving the first policy the second's text makes one change, so exactly one more line is
    // awaited.
    LookoutSubstitute::Set(PolicyId(first), {0, std::nullopt, second.text});
    lines = tool.WaitForLines(n + 1, 15000);
    // The original answer is restored before the assertions, so a failure still leaves it for the
    // suite's other tests.
    LookoutSubstitute::Set(PolicyId(first), {0, std::nullopt, first.text});
    ASSERT_EQ(lines.size(), n + 1);
    EXPECT_EQ(RawCharacterIn(lines[n]), "") << lines[n];
    // The change line holds both the new and the old value, each escaped.
    Find(lines[n], "  " + Utf8(PolicyId(first)) + " = \"" + Utf8(second.shown) +
                       "\" (resolved by Lookout); was \"" + Utf8(first.shown) + "\"");
}

}  // namespace
