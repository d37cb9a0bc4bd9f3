/*
 * Parses a line-based manifest of categories, settings and machine policies into a Manifest,
 * stopping at the first error and reporting its line. Reader walks the text line by line:
 * bracketed headers go to Header and "name = value" lines go to Field, which collects them into
 * the single open Section. A new header, or the end of the text, calls Finish, which checks that
 * section and appends a Category or a Setting to the result. Parent and category references only
 * see sections finished earlier, so a category must come before whatever names it.
 * ReadManifestFile loads a file into ParseManifest, and QueryType and TypeName turn a SettingType
 * into text.
 */
#include "settings_manifest.h"

#include "core/policy_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

namespace settings {
namespace {

// Strips spaces and tabs from both ends and a trailing carriage return, so CRLF lines read like LF
// lines; a carriage return at the front is kept.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// In texts shown to people, "\n" is a line break and "\\" a backslash; other
// backslashes stay (texts name registry keys). Keys and values are taken as
// written.
std::string Unescape(std::string_view s) {
    // Example: the text a\nb becomes a, a line break, then b; a\\b becomes a\b; a\x and a lone
    // trailing backslash are kept as written.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == '\\')) {
            out += s[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Identifiers name policies and strings in the templates: ASCII letters,
// digits and underscores, not starting with a digit.
bool IsIdentifier(std::string_view s) {
    // An empty string fails, 9a fails for its leading digit and _9 passes; only ASCII counts, so
    // any byte above 127 fails.
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (const char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

bool ParseNumber(std::string_view s, uint32_t& out) {
    // At most ten digits, so v stays below 10^10 and cannot overflow; 4294967295 passes,
    // 4294967296 fails the bound check, signs and spaces fail, and leading zeros pass (007 reads
    // as 7).
    if (s.empty() || s.size() > 10) return false;
    uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// A key below the root: relative, no empty or dot segment, no hive prefix.
bool IsRelativeKey(std::string_view key) {
    // A leading or trailing backslash fails at once; the loop then rejects the empty segment left
    // by a doubled backslash, and any . or .. segment.
    if (key.empty() || key.front() == '\\' || key.back() == '\\') return false;
    size_t start = 0;
    // start may equal size; after the last segment end equals size, so start becomes size + 1 and
    // the loop stops.
    while (start <= key.size()) {
        const size_t end = std::min(key.find('\\', start), key.size());
        const std::string_view part = key.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    // Only the first segment is compared with the hive names, upper-cased byte by byte, so hklm\X
    // and Software\X fail while X\HKLM passes.
    const std::string_view first = key.substr(0, key.find('\\'));
    for (const char* hive : {"HKLM", "HKEY_LOCAL_MACHINE", "HKCU", "HKEY_CURRENT_USER", "SOFTWARE"})
        if (first.size() == std::string_view(hive).size()) {
            bool same = true;
            for (size_t i = 0; i < first.size(); ++i)
                if (std::toupper(static_cast<unsigned char>(first[i])) != hive[i]) same = false;
            if (same) return false;
        }
    return true;
}

bool ParseType(std::string_view s, SettingType& type) {
    // Type names match exactly and case-sensitively, so Boolean is rejected.
    static const std::map<std::string_view, SettingType> kTypes{{"boolean", SettingType::kBoolean},
                                                                {"decimal", SettingType::kDecimal},
                                                                {"enum", SettingType::kEnum},
                                                                {"text", SettingType::kText}};
    const auto it = kTypes.find(s);
    if (it == kTypes.end()) return false;
    type = it->second;
    return true;
}

// A section being read: its kind, header line and fields (each once, but
// choices in order).
struct Section {
    enum Kind { kCategory, kSetting, kPolicy } kind = kCategory;
    std::string id;
    int line = 0;
    // Keyed by field name, so a repeated field is caught when it is inserted; choices go into
    // their own vector because they may repeat and their order matters.
    std::map<std::string, std::pair<std::string, int>> fields;  // value, line
    std::vector<std::pair<std::string, int>> choices;
};

class Reader {
  public:
    ManifestResult Read(std::string_view text) {
        int lineNo = 0;
        size_t pos = 0;
        // The loop ends as soon as Fail records an error. pos <= size lets a last line without a
        // newline be read, and text ending in a newline yields one extra empty line, which is
        // skipped.
        while (pos <= text.size() && result_.error.empty()) {
            const size_t end = std::min(text.find('\n', pos), text.size());
            ++lineNo;
            std::string_view line = Trim(text.substr(pos, end - pos));
            // The three leading bytes are dropped only on the first line, and only after trimming.
            if (lineNo == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
            pos = end + 1;
            // Only a # at the start of a line makes a comment; a # after a value is part of the
            // value.
            if (line.empty() || line.front() == '#') continue;
            if (line.front() == '[')
                Header(line, lineNo);
            else
                Field(line, lineNo);
        }
        // The last section has no header after it, so it is finished here.
        if (result_.error.empty()) Finish();
        if (result_.error.empty() && result_.manifest.settings.empty())
            Fail(0, "no setting or policy in the manifest");
        result_.ok = result_.error.empty();
        // On failure the partly built manifest is discarded, so a caller gets either a complete
        // manifest or an error with an empty one.
        if (!result_.ok) result_.manifest = {};
        return std::move(result_);
    }

  private:
    void Fail(int line, const std::string& what) {
        // Only the first error is kept, so later Fail calls on the same path leave it alone; a
        // line of 0 gives a message with no line prefix.
        if (!result_.error.empty()) return;
        result_.line = line;
        result_.error = line ? "line " + std::to_string(line) + ": " + what : what;
    }

    void Header(std::string_view line, int lineNo) {
        if (line.back() != ']') return Fail(lineNo, "a section header ends with ']'");
        const std::string_view inner = Trim(line.substr(1, line.size() - 2));
        const size_t space = inner.find(' ');
        const std::string_view kind = inner.substr(0, space);
        // With no space the id is empty and fails IsIdentifier; extra words after the id stay in
        // it and fail too, since a space is not an identifier character.
        const std::string_view id =
            space == std::string_view::npos ? std::string_view() : Trim(inner.substr(space));
        // The previous section is finished before this header is judged, so that section's errors
        // are reported first, with its own lines.
        Finish();
        if (!result_.error.empty()) return;
        Section s;
        if (kind == "category")
            s.kind = Section::kCategory;
        else if (kind == "setting")
            s.kind = Section::kSetting;
        else if (kind == "policy")
            s.kind = Section::kPolicy;
        else
            return Fail(lineNo, "unknown section '" + std::string(kind) +
                                    "' (category, setting or policy)");
        if (!IsIdentifier(id))
            return Fail(lineNo,
                        "'" + std::string(id) + "' is not an identifier (letters, digits and '_')");
        // Ids are unique across all kinds, so a category and a setting cannot share one.
        if (!ids_.insert(std::string(id)).second)
            return Fail(lineNo, "'" + std::string(id) + "' is defined twice");
        s.id = std::string(id);
        s.line = lineNo;
        section_ = std::move(s);
        open_ = true;
    }

    void Field(std::string_view line, int lineNo) {
        if (!open_) return Fail(lineNo, "a field before the first section");
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return Fail(lineNo, "expected 'field = value'");
        const std::string name(Trim(line.substr(0, eq)));
        const std::string_view value = Trim(line.substr(eq + 1));
        static const std::set<std::string> kCategoryFields{"name", "parent", "explain"};
        static const std::set<std::string> kSettingFields{"category", "key",   "value",  "type",
                                                          "min",      "max",   "choice", "default",
                                                          "name",     "label", "explain"};
        // Settings and policies share one field set; policies are then narrowed by refusing key
        // and value.
        const bool known = section_.kind == Section::kCategory ? kCategoryFields.count(name) != 0
                                                               : kSettingFields.count(name) != 0;
        if (!known) return Fail(lineNo, "unknown field '" + name + "'");
        if (section_.kind == Section::kPolicy && (name == "key" || name == "value"))
            return Fail(lineNo, "a machine policy's " + name +
                                    " follows from its identifier; remove the line");
        // choice may repeat, so it skips the duplicate check and keeps its order.
        if (name == "choice") {
            section_.choices.emplace_back(std::string(value), lineNo);
            return;
        }
        // Any other field given twice fails on the line of its second occurrence.
        if (!section_.fields.emplace(name, std::make_pair(std::string(value), lineNo)).second)
            Fail(lineNo, "field '" + name + "' given twice");
    }

    // The value of a field that must be there and not be empty.
    bool Required(const char* name, std::string& out) {
        // An empty value counts as missing, and the error points at the section header rather than
        // at the field.
        const auto it = section_.fields.find(name);
        if (it == section_.fields.end() || it->second.first.empty()) {
            Fail(section_.line, "'" + section_.id + "' needs '" + name + " = ...'");
            return false;
        }
        out = it->second.first;
        return true;
    }
    std::string Optional(const char* name) const {
        const auto it = section_.fields.find(name);
        return it == section_.fields.end() ? std::string() : it->second.first;
    }
    int LineOf(const char* name) const {
        const auto it = section_.fields.find(name);
        // Falls back to the header line when the field is absent, so every error carries a line.
        return it == section_.fields.end() ? section_.line : it->second.second;
    }

    void Finish() {
        if (!open_) return;
        // Cleared first, so a later Finish, from the next header or the end of the text, does not
        // check the same section twice.
        open_ = false;
        if (section_.kind == Section::kCategory)
            FinishCategory();
        else
            FinishSetting();
    }

    void FinishCategory() {
        Category c;
        c.id = section_.id;
        if (!Required("name", c.displayName)) return;
        c.displayName = Unescape(c.displayName);
        c.parent = Optional("parent");
        c.explain = Unescape(Optional("explain"));
        // The parent must be a category finished earlier; a category cannot name itself, because
        // it joins categories_ only after this check.
        if (!c.parent.empty() && !categories_.count(c.parent))
            return Fail(LineOf("parent"), "parent '" + c.parent + "' is not a category above");
        categories_.insert(c.id);
        result_.manifest.categories.push_back(std::move(c));
    }

    void FinishSetting() {
        Setting s;
        s.id = section_.id;
        s.source = section_.kind == Section::kPolicy ? SettingSource::kMachinePolicy
                                                     : SettingSource::kLibrary;
        std::string type;
        // Checked in this order, so when several are missing, the first one in this list is the
        // one reported.
        if (!Required("category", s.category) || !Required("type", type) ||
            !Required("name", s.displayName) || !Required("explain", s.explain))
            return;
        // Only category ids are in categories_, so naming a setting's id here fails.
        if (!categories_.count(s.category))
            return Fail(LineOf("category"), "category '" + s.category + "' is not defined above");
        if (!ParseType(type, s.type))
            return Fail(LineOf("type"), "type '" + type + "' (boolean, decimal, enum or text)");
        if (s.source == SettingSource::kLibrary) {
            if (!Required("key", s.key) || !Required("value", s.valueName)) return;
            if (!IsRelativeKey(s.key))
                return Fail(LineOf("key"), "key '" + s.key +
                                               "' must lie below the configuration root "
                                               "(relative, like DeploymentOptions)");
        } else {
            // Policy identifiers are ASCII (IsIdentifier), so widening is exact.
            const auto name =
                policy::MachinePolicyValueName(std::wstring(s.id.begin(), s.id.end()));
            // A policy fails when MachinePolicyValueName gives no name at all or an empty one.
            if (!name || name->empty())
                return Fail(section_.line, "policy '" + s.id +
                                               "' has no value name of its own (an identifier "
                                               "needs four characters or more)");
            s.key = kMachinePolicyKey;
            for (const wchar_t c : *name) s.valueName += static_cast<char>(c);
        }
        s.displayName = Unescape(s.displayName);
        s.explain = Unescape(s.explain);
        s.label = Unescape(Optional("label"));
        // The label falls back to the display name when none is given or it is empty.
        if (s.label.empty()) s.label = s.displayName;
        // Only the presence of default is checked here: an empty default passes for text but fails
        // each of the numeric checks below.
        const bool hasDefault = section_.fields.count("default") != 0;
        s.defaultValue = Optional("default");
        const int defaultLine = LineOf("default");
        if (!hasDefault) return Fail(section_.line, "'" + s.id + "' needs 'default = ...'");
        // Giving only one of min and max still counts as a range, and it is refused for any type
        // but decimal.
        const bool ranged = section_.fields.count("min") || section_.fields.count("max");
        if (s.type != SettingType::kDecimal && ranged)
            return Fail(LineOf(section_.fields.count("min") ? "min" : "max"),
                        "min and max belong to a decimal setting");
        if (s.type != SettingType::kEnum && !section_.choices.empty())
            return Fail(section_.choices.front().second, "choices belong to an enum setting");
        uint32_t number = 0;
        switch (s.type) {
            case SettingType::kBoolean:
                if (s.defaultValue != "0" && s.defaultValue != "1")
                    return Fail(defaultLine, "a boolean's default is 0 or 1");
                break;
            case SettingType::kDecimal: {
                std::string min, max;
                // A decimal needs both bounds; for example, with min 1 and max 10, a default of 0
                // fails and a default of 10 passes.
                if (!Required("min", min) || !Required("max", max)) return;
                if (!ParseNumber(min, s.min))
                    return Fail(LineOf("min"),
                                "min '" + min + "' is not an unsigned 32-bit number");
                if (!ParseNumber(max, s.max))
                    return Fail(LineOf("max"),
                                "max '" + max + "' is not an unsigned 32-bit number");
                if (s.min > s.max) return Fail(LineOf("min"), "min is above max");
                if (!ParseNumber(s.defaultValue, number) || number < s.min || number > s.max)
                    return Fail(defaultLine, "default '" + s.defaultValue +
                                                 "' is not a number from " + min + " to " + max);
                break;
            }
            case SettingType::kEnum: {
                if (section_.choices.empty())
                    return Fail(section_.line,
                                "'" + s.id + "' needs at least one 'choice = N | LABEL'");
                std::set<uint32_t> values;
                for (const auto& [text, line] : section_.choices) {
                    // Splits at the first bar: choice = 2 | On | off gives the value 2 and the
                    // label On | off.
                    const size_t bar = text.find('|');
                    Choice c;
                    if (bar == std::string::npos ||
                        !ParseNumber(Trim(text.substr(0, bar)), c.value))
                        return Fail(line, "expected 'choice = NUMBER | LABEL'");
                    c.label = Unescape(Trim(std::string_view(text).substr(bar + 1)));
                    if (c.label.empty()) return Fail(line, "a choice needs a label");
                    // Values must be distinct, while labels may repeat.
                    if (!values.insert(c.value).second)
                        return Fail(line, "choice " + std::to_string(c.value) + " given twice");
                    s.choices.push_back(std::move(c));
                }
                // The default must be the value of one choice; with choices 1 and 2, a default of
                // 3 fails.
                if (!ParseNumber(s.defaultValue, number) || !values.count(number))
                    return Fail(defaultLine,
                                "default '" + s.defaultValue + "' is not one of the choices");
                break;
            }
            // Text takes any default, including an empty one.
            case SettingType::kText:
                break;
        }
        // Each new setting is compared with every earlier one; two clash when their value names
        // are equal and EqualKeys calls their keys equal.
        for (const Setting& other : result_.manifest.settings)
            if (other.valueName == s.valueName && EqualKeys(other.key, s.key))
                return Fail(section_.line, "'" + s.id + "' and '" + other.id +
                                               "' both name the value " + s.key + "\\" +
                                               s.valueName);
        result_.manifest.settings.push_back(std::move(s));
    }

    // Registry names compare without regard to ASCII case.
    static bool EqualKeys(const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }

    // Built up section by section; Read moves it out when it returns.
    ManifestResult result_;
    Section section_;
    // True while section_ holds a section that has not been finished yet.
    bool open_ = false;
    // ids_ holds every header id seen, of any kind; categories_ holds only the categories that
    // finished without error.
    std::set<std::string> ids_, categories_;
};

}  // namespace

ManifestResult ParseManifest(std::string_view text) {
    // A fresh Reader for each call, since it keeps state and Read moves its result out.
    return Reader().Read(text);
}

ManifestResult ReadManifestFile(const std::string& path) {
    std::string text;
    // Binary mode passes line endings through unchanged; Trim then removes the carriage returns.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        const bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (!failed) return ParseManifest(text);
    }
    // An open failure and a read error both end here with the same message and no line.
    ManifestResult r;
    r.error = "cannot read " + path;
    return r;
}

const char* QueryType(SettingType type) {
    switch (type) {
        case SettingType::kBoolean:
            return "bool";
        case SettingType::kText:
            return "string";
        // Decimal and enum both reach the default branch and map to ulong.
        default:
            return "ulong";
    }
}

const char* TypeName(SettingType type) {
    switch (type) {
        case SettingType::kBoolean:
            return "boolean";
        case SettingType::kDecimal:
            return "decimal";
        case SettingType::kEnum:
            return "enum";
        case SettingType::kText:
            return "text";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

}  // namespace settings
