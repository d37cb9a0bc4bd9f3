// The settings manifest reader (tools/common/settings_manifest.h): what it
// makes of each kind of section, the first problem it names in a bad file,
// and the manifest the package ships. Portable: built natively under the
// sanitizers and into test_package.
#include "settings_manifest.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

namespace {

using settings::ParseManifest;
using settings::SettingSource;
using settings::SettingType;

constexpr const char* kHeader =
    "# comment\n"
    "[category Top]\n"
    "name = Top level\n"
    "explain = First line\\nsecond line\n"
    "[category Child]\n"
    "parent = Top\n"
    "name = Child\n";

// Prepends the header, which shifts every line of the body down by seven.
std::string WithHeader(const std::string& body) {
    return kHeader + body;
}

// CRLF and LF line endings are both read. A [setting] section is a library setting whose key and
// value name are taken as written; a [policy] section is a machine policy whose key and value name
// are derived.
TEST(SettingsManifest, ReadsEachKindOfSetting) {
    const auto r =
        ParseManifest(WithHeader("[setting LogLevel]\r\n"
                                 "category = Child\r\n"
                                 "key = VESKAccess\\VESKAccessDeploymentOptions\r\n"
                                 "value = LogLevel\r\n"
                                 "type = enum\r\n"
                                 "choice = 0 | Nothing\r\n"
                                 "choice = 4 |  Everything \r\n"
                                 "default = 4\r\n"
                                 "name = Log level\r\n"
                                 "explain = Levels\r\n"
                                 "\r\n"
                                 "[policy kw_cache_size_max]\n"
                                 "category = Top\n"
                                 "type = decimal\n"
                                 "min = 10\n"
                                 "max = 4294967295\n"
                                 "default = 10\n"
                                 "name = Cache\n"
                                 "label = Entries\n"
                                 "explain = How many\n"
                                 "[policy xy_flag]\n"
                                 "category = Top\n"
                                 "type = boolean\n"
                                 "default = 1\n"
                                 "name = Flag\n"
                                 "explain = On or off\n"
                                 "[policy xy_host]\n"
                                 "category = Top\n"
                                 "type = text\n"
                                 "default =\n"
                                 "name = Host\n"
                                 "explain = A host\n"));
    ASSERT_TRUE(r.ok) << r.error;
    const auto& m = r.manifest;
    ASSERT_EQ(m.categories.size(), 2u);
    EXPECT_EQ(m.categories[0].explain, "First line\nsecond line");
    EXPECT_EQ(m.categories[1].parent, "Top");
    ASSERT_EQ(m.settings.size(), 4u);

    const auto& level = m.settings[0];
    EXPECT_EQ(level.source, SettingSource::kLibrary);
    EXPECT_EQ(level.key, "VESKAccess\\VESKAccessDeploymentOptions");  // not unescaped
    EXPECT_EQ(level.valueName, "LogLevel");
    EXPECT_EQ(level.type, SettingType::kEnum);
    ASSERT_EQ(level.choices.size(), 2u);
    // Choice labels are trimmed: "  Everything " is read as "Everything".
    EXPECT_EQ(level.choices[1].value, 4u);
    EXPECT_EQ(level.choices[1].label, "Everything");
    EXPECT_EQ(level.defaultValue, "4");
    EXPECT_EQ(level.label, "Log level");  // no label: the display name

    // Machine policies: key and value name as the policy stub derives them.
    const auto& cache = m.settings[1];
    // Worked derivation: kw_cache_size_max drops the part up to its first underscore and the
    // remaining underscores, giving "cachesizemax"; xy_flag gives "flag" the same way.
    EXPECT_EQ(cache.source, SettingSource::kMachinePolicy);
    EXPECT_EQ(cache.key, "DeploymentOptions");
    EXPECT_EQ(cache.valueName, "cachesizemax");
    EXPECT_EQ(cache.min, 10u);
    // 4294967295, the largest unsigned 32-bit value, is accepted as a maximum; one more is refused
    // in the next test.
    EXPECT_EQ(cache.max, 4294967295u);
    EXPECT_EQ(cache.label, "Entries");
    // QueryType names a query type per setting type: decimal as "ulong", boolean as "bool", text
    // as "string".
    EXPECT_STREQ(settings::QueryType(cache.type), "ulong");
    EXPECT_EQ(m.settings[2].valueName, "flag");
    EXPECT_STREQ(settings::QueryType(m.settings[2].type), "bool");
    // "default =" with nothing after it is an empty text default, not a missing one.
    EXPECT_EQ(m.settings[3].defaultValue, "");
    EXPECT_STREQ(settings::QueryType(m.settings[3].type), "string");
}

// Each bad file is refused with the line of its first problem.
TEST(SettingsManifest, NamesTheFirstProblemAndItsLine) {
    const std::string setting =
        "category = Top\nkey = DeploymentOptions\nvalue = V\nname = N\nexplain = E\n";
    const struct {
        std::string body;  // after the 7 header lines
        int line;
        std::string says;
    } cases[] = {
        {"[setting A]\n" + setting + "type = colour\ndefault = 1\n", 14, "type 'colour'"},
        {"[setting A]\n" + setting + "type = boolean\ndefault = 2\n", 15, "default is 0 or 1"},
        {"[setting A]\n" + setting + "type = boolean\n", 8, "needs 'default"},
        {"[setting A]\n" + setting + "type = decimal\nmin = 5\nmax = 4\ndefault = 5\n", 15,
         "min is above max"},
        {"[setting A]\n" + setting + "type = decimal\nmin = 0\nmax = 9\ndefault = 10\n", 17,
         "not a number from 0 to 9"},
        {"[setting A]\n" + setting + "type = decimal\nmin = 0\nmax = 4294967296\ndefault = 1\n", 16,
         "not an unsigned 32-bit"},
        {"[setting A]\n" + setting + "type = enum\nchoice = 1 | a\nchoice = 1 | b\ndefault = 1\n",
         16, "choice 1 given twice"},
        {"[setting A]\n" + setting + "type = enum\nchoice = 1 | a\ndefault = 2\n", 16,
         "not one of the choices"},
        {"[setting A]\n" + setting + "type = enum\nchoice = one\ndefault = 1\n", 15,
         "expected 'choice = NUMBER | LABEL'"},
        {"[setting A]\n" + setting + "type = text\nmin = 1\ndefault = x\n", 15,
         "belong to a decimal"},
        {"[setting A]\ncategory = Top\nkey = \\DeploymentOptions\nvalue = V\nname = N\nexplain = "
         "E\ntype = text\ndefault = x\n",
         10, "below the configuration root"},
        {"[setting A]\ncategory = Top\nkey = SOFTWARE\\Halvern\nvalue = V\nname = N\nexplain = "
         "E\ntype = text\ndefault = x\n",
         10, "below the configuration root"},
        {"[setting A]\ncategory = Top\nkey = A\\..\\B\nvalue = V\nname = N\nexplain = E\ntype = "
         "text\ndefault = x\n",
         10, "below the configuration root"},
        {"[setting A]\ncategory = Nowhere\nkey = K\nvalue = V\nname = N\nexplain = E\ntype = "
         "text\ndefault = x\n",
         9, "category 'Nowhere'"},
        {"[setting A]\n" + setting + "type = text\ndefault = x\n[setting B]\n" + setting +
             "type = text\ndefault = y\n",
         16, "both name the value DeploymentOptions\\V"},
        {"[setting A]\n" + setting + "type = text\ndefault = x\n[setting A]\n", 16,
         "defined twice"},
        {"[policy kw_]\n" + std::string("category = Top\ntype = text\ndefault = x\nname = "
                                        "N\nexplain = E\n"),
         8, "no value name of its own"},
        {"[policy kw_x_y]\ncategory = Top\nvalue = xy\n", 10, "follows from its identifier"},
        {"[setting A]\ncolour = red\n", 9, "unknown field 'colour'"},
        {"[setting A]\nname = a\nname = b\n", 10, "field 'name' given twice"},
        {"[setting A-B]\n", 8, "not an identifier"},
        {"[group A]\n", 8, "unknown section 'group'"},
        {"[category C\n", 8, "ends with ']'"},
        {"[category C]\nparent = Later\nname = C\n", 9, "not a category above"},
        {"", 0, "no setting or policy"},
    };
    // Each body is parsed with the header in front. A policy may not give its own value name,
    // since kw_x_y's follows from the identifier, and a section name must be an identifier, so
    // "A-B" is refused; a refused file yields no settings, not the ones read before the problem.
    for (const auto& c : cases) {
        const auto r = ParseManifest(WithHeader(c.body));
        EXPECT_FALSE(r.ok) << c.body;
        EXPECT_EQ(r.line, c.line) << c.body << r.error;
        // Only a fragment must appear in the message; the rest of its wording is not fixed here.
        EXPECT_NE(r.error.find(c.says), std::string::npos) << c.body << "\ngot: " << r.error;
        EXPECT_TRUE(r.manifest.settings.empty());
    }
    const auto early = ParseManifest("name = x\n");
    EXPECT_EQ(early.error, "line 1: a field before the first section");
}

// The manifest the package ships lists every setting the library reads, where
// the library reads it, and the example machine policies.
TEST(SettingsManifest, ShippedManifestListsTheLibrarysSettings) {
    // ReadManifestFile reads the shipped manifest at the path named by ZOZAD_SETTINGS_MANIFEST.
    const auto r = settings::ReadManifestFile(ZOZAD_SETTINGS_MANIFEST);
    ASSERT_TRUE(r.ok) << r.error;
    // Library settings are keyed by key and value name, policies by identifier, with the value
    // name and type kept for comparison.
    std::map<std::pair<std::string, std::string>, SettingType> library;
    std::map<std::string, std::pair<std::string, SettingType>> policies;
    for (const auto& s : r.manifest.settings) {
        if (s.source == SettingSource::kLibrary)
            library[{s.key, s.valueName}] = s.type;
        else
            policies[s.id] = {s.valueName, s.type};
    }
    const std::pair<std::string, std::string> expected[] = {
        {"Temp", "MachinePolicyOverrideEnabled"},
        {"Temp", "FullRegistryEnabled"},
        {"DeploymentOptions", "LogLevel"},
        {"DeploymentOptions", "LogFileSize"},
        {"DeploymentOptions", "LogFileCount"},
        {"DeploymentOptions", "LogObfuscationEnabled"},
        {"DeploymentOptions", "LogSyncEnabled"},
        {"DeploymentOptions", "WindowsEventLogEnabled"},
        {"VESKAccess\\VESKAccessDeploymentOptions", "NamedPipeTimeOutSecs"},
    };
    // Each expected library setting must appear once, and the size check after it rules out any
    // extra one.
    for (const auto& e : expected) EXPECT_EQ(library.count(e), 1u) << e.first << "\\" << e.second;
    EXPECT_EQ(library.size(), std::size(expected));
    const std::map<std::string, std::pair<std::string, SettingType>> examples{
        {"kw_sso_enabled", {"ssoenabled", SettingType::kBoolean}},
        {"kw_retry_count", {"retrycount", SettingType::kDecimal}},
        {"kw_lock_timeout", {"locktimeout", SettingType::kEnum}},
        {"kw_server_name", {"servername", SettingType::kText}},
    };
    // Exact equality: these four example policies and no others, each with its derived value name
    // and its type.
    EXPECT_EQ(policies, examples);
}

}  // namespace
