// policy_templates: writes the Group Policy administrative templates of the
// settings manifest, run by ./dev package with the host compiler.
//
//   policy_templates MANIFEST OUTDIR ROOTKEY VERSION
//
// OUTDIR/ZOZAD.admx holds the categories, the supported-on definition and one
// machine policy per setting, with its registry key SOFTWARE\ROOTKEY\<key>;
// OUTDIR/en-US/ZOZAD.adml holds the texts and the presentations. Booleans
// write 1 when enabled and 0 when disabled; decimal, enum and text settings
// write their element's value when enabled and have it removed when disabled,
// so that the library's default applies again.
#include "xml_text.h"

#include "settings_manifest.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using settings::Setting;
using settings::SettingType;

using packaging::XmlEscaped;

// Shared by the policyDefinitions root of the .admx and the policyDefinitionResources root of the
// .adml, so both files carry the same schema namespaces and revision.
constexpr const char* kNamespaceAttributes =
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" revision=\"1.0\" "
    "schemaVersion=\"1.0\" "
    "xmlns=\"http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions\"";
// The same text serves three roles: the id of a string in the .adml table, the name of the
// supportedOn definition, and the supportedOn reference of every policy, so all three always
// agree.
constexpr const char* kSupported = "SUPPORTED_ZOZAD";

// What the explanation adds for an administrator: where the value lives, its
// type and what applies when the policy is not configured.
std::string RegistryNote(const Setting& s, const std::string& fullKey) {
    // Only text settings are strings; booleans, decimals and enums are all REG_DWORD, matching the
    // decimal values their policies write.
    std::string type = s.type == SettingType::kText ? "REG_SZ" : "REG_DWORD";
    std::string note = "\n\nRegistry: HKEY_LOCAL_MACHINE\\" + fullKey + ", value " + s.valueName +
                       " (" + type + ").";
    if (s.type == SettingType::kDecimal)
        note += " Range: " + std::to_string(s.min) + " to " + std::to_string(s.max) + ".";
    // Starts as the raw default. A boolean shows "on" only for "1" and "off" for anything else. A
    // choice whose number prints as the default shows its label instead, e.g. default "2" with
    // choice {2, "Strict"} shows "Strict"; with no match the raw text stays.
    std::string shown = s.defaultValue;
    if (s.type == SettingType::kBoolean) shown = s.defaultValue == "1" ? "on" : "off";
    for (const auto& c : s.choices)
        if (std::to_string(c.value) == s.defaultValue) shown = c.label;
    // The not-configured sentence appears only for library-sourced settings; an empty default
    // reads "empty" rather than leaving the sentence blank.
    if (s.source == settings::SettingSource::kLibrary)
        note += " Not configured: " + (shown.empty() ? std::string("empty") : shown) + ".";
    return note;
}

struct Templates {
    std::ostringstream admx, strings, presentations;
};

// The id is written unescaped, so it must already be valid inside an attribute; only the text is
// escaped.
void AddString(Templates& t, const std::string& id, const std::string& text) {
    t.strings << "      <string id=\"" << id << "\">" << XmlEscaped(text) << "</string>\n";
}

// For example, root "R" and key "A\B" give the key SOFTWARE\R\A\B, used both in the policy and in
// the help note.
void AddPolicy(Templates& t, const Setting& s, const std::string& root) {
    const std::string fullKey = "SOFTWARE\\" + root + "\\" + s.key;
    // Booleans put valueName on the policy itself and write fixed enabled and disabled values.
    // Every other type has one element that holds valueName and a presentation, so this flag
    // decides both attributes below.
    const bool hasElement = s.type != SettingType::kBoolean;
    t.admx << "    <policy name=\"" << s.id << "\" class=\"Machine\" displayName=\"$(string."
           << s.id << ")\" explainText=\"$(string." << s.id << "_Help)\"";
    if (hasElement) t.admx << " presentation=\"$(presentation." << s.id << ")\"";
    t.admx << " key=\"" << XmlEscaped(fullKey) << "\"";
    if (!hasElement) t.admx << " valueName=\"" << XmlEscaped(s.valueName) << "\"";
    t.admx << ">\n      <parentCategory ref=\"" << s.category << "\" />\n"
           << "      <supportedOn ref=\"" << kSupported << "\" />\n";
    AddString(t, s.id, s.displayName);
    // The _Help suffix matches the explainText reference written on the policy above.
    AddString(t, s.id + "_Help", s.explain + RegistryNote(s, fullKey));
    // Shared by the decimal, enum and text elements; the element id equals the policy id, which
    // the presentation's refId also uses.
    const std::string element =
        " id=\"" + s.id + "\" valueName=\"" + XmlEscaped(s.valueName) + "\"";
    switch (s.type) {
        case SettingType::kBoolean:
            t.admx
                << "      <enabledValue>\n        <decimal value=\"1\" />\n      </enabledValue>\n"
                << "      <disabledValue>\n        <decimal value=\"0\" />\n      "
                   "</disabledValue>\n";
            break;
        case SettingType::kDecimal:
            // required="true" means enabling the policy always writes a value within the
            // manifest's min and max.
            t.admx << "      <elements>\n        <decimal" << element
                   << " required=\"true\" minValue=\"" << s.min << "\" maxValue=\"" << s.max
                   << "\" />\n      </elements>\n";
            t.presentations << "      <presentation id=\"" << s.id
                            << "\">\n        <decimalTextBox refId=\"" << s.id
                            << "\" defaultValue=\"" << s.defaultValue << "\">"
                            << XmlEscaped(s.label) << "</decimalTextBox>\n      </presentation>\n";
            break;
        case SettingType::kEnum: {
            t.admx << "      <elements>\n        <enum" << element << " required=\"true\">\n";
            // A zero-based position in choices, not a choice value; it stays 0 when no choice
            // matches the default. Choices 5, 7, 9 with default "7" give 1.
            size_t defaultItem = 0;
            for (size_t i = 0; i < s.choices.size(); ++i) {
                // The item id joins the policy id and the choice's number, e.g. kw_mode and 3 give
                // kw_mode_3, so choice values must be distinct within a setting.
                const std::string itemId = s.id + "_" + std::to_string(s.choices[i].value);
                t.admx << "          <item displayName=\"$(string." << itemId
                       << ")\">\n            <value>\n              <decimal value=\""
                       << s.choices[i].value << "\" />\n            </value>\n          </item>\n";
                AddString(t, itemId, s.choices[i].label);
                // When several choices match, the last one wins.
                if (std::to_string(s.choices[i].value) == s.defaultValue) defaultItem = i;
            }
            t.admx << "        </enum>\n      </elements>\n";
            // noSort keeps the list in manifest order, so the defaultItem position points at the
            // intended entry.
            t.presentations << "      <presentation id=\"" << s.id
                            << "\">\n        <dropdownList refId=\"" << s.id << "\" defaultItem=\""
                            << defaultItem << "\" noSort=\"true\">" << XmlEscaped(s.label)
                            << "</dropdownList>\n      </presentation>\n";
            break;
        }
        case SettingType::kText:
            // Text values are capped at 1023 characters by the template.
            t.admx << "      <elements>\n        <text" << element
                   << " required=\"true\" maxLength=\"1023\" />\n      </elements>\n";
            t.presentations << "      <presentation id=\"" << s.id
                            << "\">\n        <textBox refId=\"" << s.id << "\">\n          <label>"
                            << XmlEscaped(s.label) << "</label>\n          <defaultValue>"
                            << XmlEscaped(s.defaultValue)
                            << "</defaultValue>\n        </textBox>\n      </presentation>\n";
            break;
    }
    t.admx << "    </policy>\n";
}

// This overload of create_directories throws on failure rather than returning, so only stream
// failures reach the false result.
bool WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    // The stream state after writing is the result: false if opening or writing failed.
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    // Every failure exits with 2: a wrong argument count, an unreadable manifest or an unwritable
    // output.
    if (argc != 5) {
        std::cerr << "usage: policy_templates MANIFEST OUTDIR ROOTKEY VERSION\n";
        return 2;
    }
    const settings::ManifestResult read = settings::ReadManifestFile(argv[1]);
    if (!read.ok) {
        std::cerr << argv[1] << ": " << read.error << "\n";
        return 2;
    }
    // The root goes into every policy key; it is escaped wherever it reaches XML.
    const std::string root = argv[3];
    const std::string version = argv[4];
    Templates t;
    AddString(t, kSupported, "Pellmark Keywarden ZOZAD " + version + " and later (64-bit Windows)");
    std::ostringstream categories;
    // Categories keep manifest order. Top-level ones close themselves, and nested ones name their
    // parent by id.
    for (const settings::Category& c : read.manifest.categories) {
        categories << "    <category name=\"" << c.id << "\" displayName=\"$(string." << c.id
                   << ")\"";
        // explainText appears only with an explanation, matching the _Help string that is added
        // below only in that case.
        if (!c.explain.empty()) categories << " explainText=\"$(string." << c.id << "_Help)\"";
        if (c.parent.empty())
            categories << " />\n";
        else
            categories << ">\n      <parentCategory ref=\"" << c.parent
                       << "\" />\n    </category>\n";
        AddString(t, c.id, c.displayName);
        if (!c.explain.empty()) AddString(t, c.id + "_Help", c.explain);
    }
    // Settings pass through AddPolicy in manifest order, so policies, strings and presentations
    // all follow it.
    for (const Setting& s : read.manifest.settings) AddPolicy(t, s, root);

    // The collected category and policy bodies are placed between a fixed header and footer; the
    // comment repeats the root so the keys can be matched to Config.ini.
    std::ostringstream admx;
    admx << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         << "<!-- Generated by ./dev package from the settings manifest. Keys are below the\n"
         << "     configuration root SOFTWARE\\" << XmlEscaped(root)
         << "; where RootKey in Data\\Config.ini\n"
         << "     differs, change the key attributes to match. -->\n"
         << "<policyDefinitions " << kNamespaceAttributes << ">\n"
         << "  <policyNamespaces>\n"
         << "    <target prefix=\"zozad\" namespace=\"Halvern.Policies.PellmarkKeywarden\" />\n"
         << "  </policyNamespaces>\n"
         << "  <resources minRequiredRevision=\"1.0\" />\n"
         << "  <supportedOn>\n    <definitions>\n      <definition name=\"" << kSupported
         << "\" displayName=\"$(string." << kSupported
         << ")\" />\n    </definitions>\n  </supportedOn>\n"
         << "  <categories>\n"
         << categories.str() << "  </categories>\n  <policies>\n"
         << t.admx.str() << "  </policies>\n</policyDefinitions>\n";
    // Both tables appear in the order their entries were added.
    std::ostringstream adml;
    adml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         << "<policyDefinitionResources " << kNamespaceAttributes << ">\n"
         << "  <displayName>Pellmark Keywarden</displayName>\n"
         << "  <description>Settings of the Keywarden policy library (ZOZAD) and its vault "
            "service</description>\n"
         << "  <resources>\n    <stringTable>\n"
         << t.strings.str() << "    </stringTable>\n    <presentationTable>\n"
         << t.presentations.str() << "    </presentationTable>\n  </resources>\n"
         << "</policyDefinitionResources>\n";

    // The .admx goes directly in OUTDIR and the .adml in OUTDIR/en-US; if the first write fails,
    // the second is not attempted.
    const std::filesystem::path out = argv[2];
    if (!WriteFile(out / "ZOZAD.admx", admx.str()) ||
        !WriteFile(out / "en-US" / "ZOZAD.adml", adml.str())) {
        std::cerr << "policy_templates: cannot write below " << out << "\n";
        return 2;
    }
    return 0;
}
