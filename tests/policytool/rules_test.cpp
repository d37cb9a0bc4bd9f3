// The policy tool's rules without the platform: the policies named on the
// command line, ranges, what the report flags and in which order, the stores
// chosen, recovery actions in words, and markup that stays text.
#include "json_reader.h"
#include "report.h"
#include "service_recovery.h"
#include "setting_list.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace kwpolicy;

// Each case is a command-line text and the policy it should yield; a null type marks a text that
// must be rejected. Traced from the cases: the type ends at the first ':' and the id at the first
// '=', so "string:kw_server=a=b:c" keeps "a=b:c" as its default. A missing default becomes "0" for
// ulong and "false" for bool. 4294967295 fits a ulong, while 4294967296, hex, an unknown type, a
// missing type and an empty id are all refused.
TEST(NamedPolicy, ParsesTypeIdAndDefault) {
    const struct {
        const wchar_t* text;
        const wchar_t* type;  // nullptr: rejected
        const wchar_t* id;
        const wchar_t* defaultText;
    } cases[] = {
        {L"ulong:kw_lock_timeout=60", L"ulong", L"kw_lock_timeout", L"60"},
        {L"ulong:kw_lock_timeout", L"ulong", L"kw_lock_timeout", L"0"},
        {L"bool:kw_sso_enabled=true", L"bool", L"kw_sso_enabled", L"true"},
        {L"bool:kw_sso_enabled", L"bool", L"kw_sso_enabled", L"false"},
        {L"string:kw_server=a=b:c", L"string", L"kw_server", L"a=b:c"},
        {L"string:kw_server=", L"string", L"kw_server", L""},
        {L"ulong:kw_x=4294967295", L"ulong", L"kw_x", L"4294967295"},
        {L"ulong:kw_x=4294967296", nullptr, nullptr, nullptr},
        {L"ulong:kw_x=0x10", nullptr, nullptr, nullptr},
        {L"bool:kw_x=1", nullptr, nullptr, nullptr},
        {L"dword:kw_x=1", nullptr, nullptr, nullptr},
        {L"kw_x", nullptr, nullptr, nullptr},
        {L"ulong:=3", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // The trace narrows each wide character to a char, which keeps these all-ASCII case texts
        // readable.
        SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)));
        std::wstring problem;
        const auto named = ParseNamedPolicy(c.text, problem);
        // A policy must come back exactly when the case expects one; ASSERT stops the case before
        // the optional is dereferenced below.
        ASSERT_EQ(named.has_value(), c.type != nullptr);
        if (!named) {
            // Each rejection must come with a problem text.
            EXPECT_FALSE(problem.empty());
            continue;
        }
        EXPECT_EQ(named->type, c.type);
        EXPECT_EQ(named->id, c.id);
        EXPECT_EQ(named->defaultText, c.defaultText);
    }
}

// The library settings come first, then the named policies in the order they were given.
TEST(SettingList, LibrarySettingsThenNamedPoliciesWithTheirValueNames) {
    const auto list =
        SettingsToReport({{L"bool", L"kw_sso_enabled", L"true"}, {L"string", L"ab", L""}});
    // Eleven entries: the two named policies sit at 9 and 10, so the library contributes nine.
    ASSERT_EQ(list.size(), 11u);
    EXPECT_EQ(list[0].id, L"MachinePolicyOverrideEnabled");
    EXPECT_EQ(list[0].key, L"Temp");
    const SettingDescription& pipe = list[8];
    EXPECT_EQ(pipe.key, L"VESKAccess\\VESKAccessDeploymentOptions");
    // The range text and the check agree: 9 is just below the lower bound 10, and 10 itself is
    // accepted.
    EXPECT_EQ(RangeText(pipe), L"10 to 3600");
    EXPECT_FALSE(NumberInRange(pipe, 9));
    EXPECT_TRUE(NumberInRange(pipe, 10));
    const SettingDescription& sso = list[9];
    EXPECT_TRUE(sso.machinePolicy);
    // The value name is derived from the id ("kw_sso_enabled" gives "ssoenabled"), and the default
    // "true" is stored as "1" while the policy type still reads back as "bool".
    EXPECT_EQ(sso.valueName, L"ssoenabled");
    EXPECT_EQ(sso.defaultValue, L"1");
    EXPECT_EQ(PolicyTypeOf(sso), L"bool");
    EXPECT_EQ(list[10].valueName, L"");  // too short for a value name
    // A string policy has no range, so its range text is empty.
    EXPECT_EQ(RangeText(list[10]), L"");

    // A copy, so the type and choices can be changed without touching the list.
    SettingDescription level = list[2];
    EXPECT_EQ(level.id, L"LogLevel");
    // LogLevel's range is 1 to 4: both bounds fit, and the values just outside them do not.
    for (const auto& [value, fits] : {std::pair{0, false}, {1, true}, {4, true}, {5, false}})
        EXPECT_EQ(NumberInRange(level, value), fits) << value;
    // As an enum, the listed choices replace the bounds: 1 lies within 1 to 4 yet fails because it
    // is not a choice, while 2 fits.
    level.type = SettingType::kEnum;
    level.choices = {{0, L"off"}, {2, L"some"}};
    EXPECT_EQ(RangeText(level), L"one of 0 (off), 2 (some)");
    EXPECT_TRUE(NumberInRange(level, 2));
    EXPECT_FALSE(NumberInRange(level, 1));
}

// A report that should raise no problem: the service is registered and running, the log folder is
// writable, and LogLevel (index 2 of the library settings, as the SettingList test shows) is set
// to 3, inside 1 to 4.
Report CleanReport() {
    Report r;
    r.service.name = L"VESKAccess";
    r.service.registered = true;
    r.service.state = L"running";
    r.logs.folder = L"C:\\x\\logs\\";
    r.logs.folderWritable = true;
    SettingRow row;
    row.setting = SettingsToReport({})[2];
    row.value = L"3";
    row.location = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\R\\DeploymentOptions [LogLevel]";
    r.settings.push_back(row);
    return r;
}

TEST(Problems, MostPressingFirst) {
    // The baseline: FindProblems finds nothing in it, so each problem below comes from one change.
    EXPECT_TRUE(FindProblems(CleanReport()).empty());

    // One change per kind of problem; the expected list fixes their order, from the service down
    // to the log folder.
    Report r = CleanReport();
    r.service.state = L"stopped";
    r.overrideOn = true;
    r.settings[0].value = L"9";
    r.settings[0].inRange = false;
    // The side file's size, 7, reappears as "(7 bytes)" in its problem line.
    r.sideFiles.push_back({L"C:\\x\\VaultStore\\VESKStore2.jnl.corrupt", 7});
    r.journals.push_back(
        {L"C:\\x\\VaultStore\\VESKStore1.jnl", true, 10, false, L"it may be written by S-1-1-0"});
    r.logs.folderWritable = false;
    r.logs.folderProblem = L"it does not exist";
    const std::vector<std::wstring> expected = {
        L"The vault service VESKAccess is not running (stopped): machine-wide writes of "
        L"ordinary processes fail.",
        L"The machine policy override switch is on: machine policies win over the policies "
        L"Lookout resolves.",
        L"LogLevel = 9 is outside its range 1 to 4 "
        L"(HKEY_LOCAL_MACHINE\\SOFTWARE\\R\\DeploymentOptions [LogLevel]).",
        L"A damaged journal was kept aside: C:\\x\\VaultStore\\VESKStore2.jnl.corrupt (7 bytes).",
        L"The journal C:\\x\\VaultStore\\VESKStore1.jnl fails the vault service's trust check: it "
        L"may be written by S-1-1-0; the service refuses its store.",
        L"The log folder C:\\x\\logs\\ is not writable (it does not exist): log lines are lost.",
    };
    EXPECT_EQ(FindProblems(r), expected);

    r = CleanReport();
    r.service.registered = false;
    r.service.state.clear();
    // An unregistered service yields a single problem, with no second one for its empty state.
    ASSERT_EQ(FindProblems(r).size(), 1u);
    // rfind with position 0 matches only at the start, so this checks that the problem line begins
    // with this text.
    EXPECT_EQ(FindProblems(r)[0].rfind(L"The vault service VESKAccess is not registered", 0), 0u);
}

// Read down the cases: kind 0 is the registry in each. Kinds 1 and 3 use the registry on a full
// install. Otherwise kind 1 goes to vault store 1 when the service runs, kind 2 goes to vault
// store 2 when it runs, and the rest go to the INI store.
TEST(Stores, EachKindNamesItsStoreAndWhy) {
    const struct {
        bool full, running;
        const wchar_t* stores[4];
    } cases[] = {
        {true, false, {L"registry", L"registry", L"INI store (Data\\ConfigData.ini)", L"registry"}},
        {true, true, {L"registry", L"registry", L"vault service store 2", L"registry"}},
        {false,
         false,
         {L"registry", L"INI store (Data\\ConfigData.ini)", L"INI store (Data\\ConfigData.ini)",
          L"INI store (Data\\ConfigData.ini)"}},
        {false,
         true,
         {L"registry", L"vault service store 1", L"vault service store 2",
          L"INI store (Data\\ConfigData.ini)"}},
    };
    for (const auto& c : cases) {
        const auto rows = DescribeStores(c.full, c.running);
        ASSERT_EQ(rows.size(), 4u);
        for (int kind = 0; kind < 4; ++kind) {
            // Rows come back in kind order, so the index is the kind.
            EXPECT_EQ(rows[kind].kind, kind);
            EXPECT_EQ(rows[kind].store, c.stores[kind]) << c.full << c.running << kind;
            // Every row must give a reason, not only a store.
            EXPECT_FALSE(rows[kind].why.empty());
        }
    }
    EXPECT_EQ(DescribeStores(false, false)[2].why,
              L"kind 2 never uses the registry and the vault service is not running");
}

// Lays out each 32-bit word as four bytes, least significant first; 1500 (0x5DC) becomes DC 05 00
// 00.
std::vector<uint8_t> FailureActions(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (const uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
}

// Read from the expectations: the first word is the reset period in seconds (0xFFFFFFFF: never),
// the fourth word is the number of actions, and after the fifth come pairs of action type and
// delay in ms. The last action also covers later failures. In the first case, 60 resets after 60
// s, (1, 1500) restarts the service after 1500 ms and (2, 120000) restarts the computer after 120
// s.
TEST(Recovery, FailureActionsValueInWords) {
    EXPECT_EQ(
        DescribeFailureActionsValue(FailureActions({60, 0, 0, 2, 0, 1, 1500, 2, 120000})),
        (std::vector<std::wstring>{L"1st failure: restart the service after 1500 ms",
                                   L"2nd and later failures: restart the computer after 120 s",
                                   L"the failure count is reset after 60 s without failure"}));
    EXPECT_EQ(
        DescribeFailureActionsValue(FailureActions({0xFFFFFFFF, 0, 0, 1, 0, 3, 0})),
        (std::vector<std::wstring>{L"1st and later failures: run the failure command after 0 s",
                                   L"the failure count is never reset"}));
    // Only "no action": nothing is configured.
    EXPECT_EQ(DescribeFailureActionsValue(FailureActions({60, 0, 0, 1, 0, 0, 0})),
              std::vector<std::wstring>{});
    // With no actions at all the list is empty too, unlike the malformed values below, which give
    // no result.
    EXPECT_EQ(DescribeFailureActionsValue(FailureActions({60, 0, 0, 0, 0})),
              std::vector<std::wstring>{});
    // More actions announced than the value holds, or no complete header.
    EXPECT_FALSE(DescribeFailureActionsValue(FailureActions({60, 0, 0, 2, 0, 1, 1000})));
    // A count no value could hold.
    EXPECT_FALSE(DescribeFailureActionsValue(FailureActions({60, 0, 0, 0xFFFFFFFF, 0})));
    // Four words stop short of the five-word header.
    EXPECT_FALSE(DescribeFailureActionsValue(FailureActions({60, 0, 0, 0})));
}

// Values come from the registry and from Lookout: whatever they hold stays
// text in every form.
TEST(ReportForms, HostileTextStaysText) {
    // Hostile text goes into the machine name, into a setting's value (a quote, a closing cell, a
    // script and a control character) and into its id.
    Report r = CleanReport();
    r.machine = L"M<1>";
    r.settings[0].value = L"\"</td><script>x()</script>\x01\"";
    r.settings[0].setting.id = L"kw_\"a\"&<b>";
    const std::wstring html = RenderHtml(r);
    EXPECT_EQ(html.find(L"<script"), std::wstring::npos);
    EXPECT_EQ(html.find(L"<b>&"), std::wstring::npos);
    // In the id attribute each of " & < > appears as its entity, so the id cannot close the
    // attribute or open a tag.
    EXPECT_NE(html.find(L"id=\"setting-kw_&quot;a&quot;&amp;&lt;b&gt;\""), std::wstring::npos);
    // The value's markup shows up as escaped text.
    EXPECT_NE(html.find(L"&lt;/td&gt;&lt;script&gt;"), std::wstring::npos);

    const std::wstring json = RenderJson(r);
    // The wide JSON is narrowed char by char before parsing; the parse must then give back the
    // exact original strings.
    const auto parsed = reporttest::JsonReader::Parse(std::string(json.begin(), json.end()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["machine"].text, "M<1>");
    EXPECT_EQ((*parsed)["settings"].items.at(0)["value"].text, "\"</td><script>x()</script>\x01\"");
    EXPECT_EQ((*parsed)["settings"].items.at(0)["id"].text, "kw_\"a\"&<b>");
}

}  // namespace
