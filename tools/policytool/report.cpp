/*
 * Turns one gathered Report into what `kwpolicy report` prints: FindProblems and DescribeStores
 * work out the derived facts, and RenderText, RenderJson and RenderHtml write the whole Report in
 * the three forms. The renderers only read the Report. They print r.problems and r.stores as they
 * find them and never call FindProblems or DescribeStores, so those two fields have to be filled
 * first, or the report shows no problems and no store rows. The JSON form is built from small
 * builders (JsonObject, JsonArray) over JsonText. The HTML form escapes each fact through
 * HtmlText, either cell by cell with Row or by hand where a cell also carries markup.
 */
#include "report.h"

#include "core/config_inf.h"
#include "core/shown_text.h"
#include "core/store_choice.h"

#include <cwchar>

namespace kwpolicy {

namespace {

using Device::Config::kStoreIni;
using Device::Config::kStoreRegistry;
using Device::Config::kStoreVault1;
using Device::Config::kStoreVault2;

std::wstring Number(uint64_t n) {
    return std::to_wstring(n);
}

// Picks the singular only for exactly one: 1 gives "1 byte", while 0 and 2 give "0 bytes" and "2
// bytes".
std::wstring Bytes(uint64_t n) {
    return Number(n) + (n == 1 ? L" byte" : L" bytes");
}

// Only machine-policy booleans are translated: a default of "1" shows as "true", and any other
// default, "0" or empty included, shows as "false". A non-machine boolean keeps its raw default.
// Text defaults are wrapped in quotes exactly as stored, so "abc" shows as "abc" in quotes. Every
// other type comes back unchanged.
std::wstring DefaultShown(const SettingDescription& s) {
    if (s.machinePolicy && s.type == SettingType::kBoolean)
        return s.defaultValue == L"1" ? L"true" : L"false";
    if (s.type == SettingType::kText) return L"\"" + s.defaultValue + L"\"";
    return s.defaultValue;
}

// Any SettingType value other than the three named ones falls to "decimal"; this word becomes the
// JSON "type" field.
const wchar_t* TypeName(SettingType t) {
    switch (t) {
        case SettingType::kBoolean:
            return L"boolean";
        case SettingType::kEnum:
            return L"enum";
        case SettingType::kText:
            return L"text";
        default:
            return L"decimal";
    }
}

// Builds the suffix for the text form's setting line, each flag starting with two spaces. The
// range flag comes before the default flag, so a row that fails both reads "  [OUT OF RANGE …]
// [differs from the default]".
std::wstring Flags(const SettingRow& row) {
    std::wstring flags;
    if (!row.inRange) flags += L"  [OUT OF RANGE " + RangeText(row.setting) + L"]";
    if (row.differsFromDefault) flags += L"  [differs from the default]";
    return flags;
}

std::wstring Json(bool b) {
    return b ? L"true" : L"false";
}

// `"name":value` pairs joined into an object.
class JsonObject {
  public:
    // The first pair opens the brace and every later one is prefixed with a comma. The name is
    // escaped and quoted through JsonText, but `value` is pasted in verbatim. Callers therefore
    // pass finished JSON here: a nested object from Done, an array, or a number. Names are not
    // checked for duplicates, so a repeated name is written twice.
    JsonObject& Raw(const wchar_t* name, const std::wstring& value) {
        text_ += (text_.empty() ? L"{" : L",") + JsonText(name) + L":" + value;
        return *this;
    }
    // Quotes and escapes the value. An empty string is still written, as "", rather than left out.
    JsonObject& Text(const wchar_t* name, const std::wstring& value) {
        return Raw(name, JsonText(value));
    }
    JsonObject& Bool(const wchar_t* name, bool value) { return Raw(name, Json(value)); }
    JsonObject& Num(const wchar_t* name, uint64_t value) { return Raw(name, Number(value)); }
    // Reads text_ without closing it, so it can be called more than once. With no pairs added it
    // returns "{}".
    std::wstring Done() const { return (text_.empty() ? L"{" : text_) + L"}"; }

  private:
    // Empty until the first pair; after that it holds "{" followed by the pairs, without the
    // closing brace that Done adds.
    std::wstring text_;
};

// `each` turns one item into finished JSON text, and every item after the first is prefixed with a
// comma. For example, {"a","b"} with JsonText gives ["a","b"], and an empty vector gives [].
template <class T, class F>
std::wstring JsonArray(const std::vector<T>& items, F&& each) {
    std::wstring out = L"[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? L"," : L"") + each(items[i]);
    return out + L"]";
}

std::wstring JsonTexts(const std::vector<std::wstring>& items) {
    return JsonArray(items, [](const std::wstring& s) { return JsonText(s); });
}

}  // namespace

// "unknown" covers kUnknown and any other value. The result is used both as the JSON "source"
// field and as the suffix of the HTML class src-…, where the stylesheet colours only lookout,
// machine and default.
const wchar_t* SourceKindName(SourceKind kind) noexcept {
    switch (kind) {
        case SourceKind::kLookout:
            return L"lookout";
        case SourceKind::kMachine:
            return L"machine";
        case SourceKind::kDefault:
            return L"default";
        default:
            return L"unknown";
    }
}

// The order of the checks is the order of the list: service, override switch, settings, kept-aside
// journals, untrusted journals, log folder. An unregistered service is reported instead of its
// state. A registered service counts as a problem for any state string other than exactly
// "running", an empty one included.
std::vector<std::wstring> FindProblems(const Report& r) {
    std::vector<std::wstring> problems;
    if (!r.service.registered)
        problems.push_back(L"The vault service " + r.service.name + L" is not registered" +
                           (r.service.error.empty() ? L"" : L" (" + r.service.error + L")") +
                           L": machine-wide writes of ordinary processes fail.");
    else if (r.service.state != L"running")
        problems.push_back(L"The vault service " + r.service.name + L" is not running (" +
                           r.service.state + L"): machine-wide writes of ordinary processes fail.");
    // Only the switch's state is looked at here; which settings it affects is not checked.
    if (r.overrideOn)
        problems.push_back(
            L"The machine policy override switch is on: machine policies win over the policies "
            L"Lookout resolves.");
    // A row with an error is reported for the error only, never also as out of range. An
    // error-free row is reported only when inRange is false.
    for (const SettingRow& row : r.settings) {
        if (!row.error.empty())
            problems.push_back(row.setting.id + L" could not be found out: " + row.error + L".");
        else if (!row.inRange)
            problems.push_back(row.setting.id + L" = " + row.value + L" is outside its range " +
                               RangeText(row.setting) + L" (" + row.location + L").");
    }
    // Every kept-aside file is a problem, whatever its size.
    for (const SideFile& f : r.sideFiles)
        problems.push_back(L"A damaged journal was kept aside: " + f.path + L" (" + Bytes(f.size) +
                           L").");
    // Only journals with trusted set to false count; JournalFacts starts out trusted, so a journal
    // the gatherer never checked produces nothing here.
    for (const JournalFacts& j : r.journals)
        if (!j.trusted)
            problems.push_back(L"The journal " + j.path +
                               L" fails the vault service's trust check: " + j.whyNot +
                               L"; the service refuses its store.");
    // The log folder counts only when folderWritable is false; a missing log file for a component
    // is not a problem.
    if (!r.logs.folderWritable)
        problems.push_back(L"The log folder " + r.logs.folder + L" is not writable (" +
                           r.logs.folderProblem + L"): log lines are lost.");
    return problems;
}

// For each kind from 0 to 3 it asks the configuration layer's own ChooseStoreKind, with lambdas
// that return the two fixed facts, so the store named is the one that choice gives under these
// facts. The why text is derived from the kind and the two facts alone, not from `chosen`. For
// example, with FullRegistryEnabled off and the service running, kind 1 passes every test down to
// the last branch and reads "FullRegistryEnabled is off and the vault service runs".
std::vector<StoreKindRow> DescribeStores(bool fullRegistryOn, bool serviceRunning) {
    std::vector<StoreKindRow> rows;
    for (int32_t kind = 0; kind <= 3; ++kind) {
        const int32_t chosen = Device::Config::ChooseStoreKind(
            kind, [&] { return fullRegistryOn; }, [&] { return serviceRunning; });
        StoreKindRow row;
        row.kind = kind;
        // Both vault kinds are named with their chosen number; any result other than the two vault
        // kinds and the INI kind is shown as the registry.
        switch (chosen) {
            case kStoreVault1:
            case kStoreVault2:
                row.store = L"vault service store " + std::to_wstring(chosen);
                break;
            case kStoreIni:
                row.store = L"INI store (Data\\ConfigData.ini)";
                break;
            default:
                row.store = L"registry";
                break;
        }
        // The branches are ordered: kind kStoreRegistry first, then FullRegistryEnabled for every
        // kind except kStoreVault2, then a stopped service, then the INI kind. Moving a test
        // changes which reason a row gets.
        if (kind == kStoreRegistry)
            row.why = L"kind 0 is always the registry";
        else if (kind != kStoreVault2 && fullRegistryOn)
            row.why = L"FullRegistryEnabled is on";
        else if (!serviceRunning)
            row.why = std::wstring(kind == kStoreVault2 ? L"kind 2 never uses the registry"
                                                        : L"FullRegistryEnabled is off") +
                      L" and the vault service is not running";
        else if (kind == kStoreIni)
            row.why = L"FullRegistryEnabled is off; kind 3 is the INI store itself";
        else
            row.why = std::wstring(kind == kStoreVault2 ? L"kind 2 never uses the registry"
                                                        : L"FullRegistryEnabled is off") +
                      L" and the vault service runs";
        rows.push_back(row);
    }
    return rows;
}

std::wstring JsonText(const std::wstring& s) {
    std::wstring out = L"\"";
    for (const wchar_t c : s) {
        if (c == L'"' || c == L'\\') {
            out += L'\\';
            out += c;
        } else if (zozad::IsControlCharacter(c) || zozad::IsBidiFormatting(c)) {
            // Valid JSON either way; escaped, the text cannot act on a terminal it is printed on.
            wchar_t buf[8];
            // %04x writes at least four lowercase hex digits; the buffer of 8 holds the backslash,
            // the u, four digits and the terminator.
            std::swprintf(buf, 8, L"\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + L"\"";
}

// Escaping runs after ShownText, so whatever ShownText puts in is escaped too. Because the switch
// handles one character at a time, an ampersand it writes is never escaped a second time. Both
// quote characters are escaped, so the result can stand in element text and in either kind of
// quoted attribute, as in the id attribute of the settings rows.
std::wstring HtmlText(const std::wstring& s) {
    // As the text form shows it: a browser reorders text around a bidirectional
    // override just as a terminal does, and control characters have no place
    // in a page.
    std::wstring out;
    for (const wchar_t c : zozad::ShownText(s)) {
        switch (c) {
            case L'&':
                out += L"&amp;";
                break;
            case L'<':
                out += L"&lt;";
                break;
            case L'>':
                out += L"&gt;";
                break;
            case L'"':
                out += L"&quot;";
                break;
            case L'\'':
                out += L"&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// --- text -------------------------------------------------------------------

std::wstring RenderText(const Report& r) {
    // Line by line, each as shown: a value read from a log, the registry or
    // Lookout cannot break its line or act on the terminal.
    std::wstring t;
    // Labels pass through ShownText as well as values, and the newline is added only after it, so
    // it is the only line break the lambda itself adds.
    const auto line = [&t](const std::wstring& text) {
        t += zozad::ShownText(text);
        t += L'\n';
    };
    // r.problems is printed as stored; the heading count is its size.
    line(L"ZOZAD report for " + r.machine + L", " + r.generated);
    line(L"");
    line(L"Problems (" + Number(r.problems.size()) + L")");
    if (r.problems.empty()) line(L"  none found");
    for (const std::wstring& p : r.problems) line(L"  ! " + p);

    const InstallationFacts& in = r.installation;
    line(L"");
    line(L"Installation");
    line(L"  folder:       " + in.folder + L" (" + in.folderSource + L")");
    line(L"  config root:  HKEY_LOCAL_MACHINE\\" + in.configRoot + L" (" + in.configRootSource +
         L")");
    // Names are padded to 22 columns so the status lines up; a name of 22 characters or more gets
    // a single space. For example, a 7-character name gets 15 spaces. A binary that is not present
    // wins over an empty version.
    for (const BinaryFacts& b : in.binaries)
        line(L"  " + b.file + std::wstring(b.file.size() < 22 ? 22 - b.file.size() : 1, L' ') +
             (!b.present          ? L"not installed"
              : b.version.empty() ? L"no version resource"
                                  : L"version " + b.version));

    const ServiceFacts& s = r.service;
    line(L"");
    line(L"Vault service " + s.name);
    // An unregistered service shows only the reason, if there is one. The journal lines below are
    // printed in both cases.
    if (!s.registered) {
        line(L"  not registered" + (s.error.empty() ? L"" : L" (" + s.error + L")"));
    } else {
        line(L"  state:        " + s.state);
        // A process ID of 0 is shown as "none".
        line(L"  process:      " + (s.processId ? Number(s.processId) : L"none"));
        line(L"  start type:   " + s.startType);
        line(L"  binary:       " + s.binaryPath);
        // The first recovery action sits on the label line and the rest are aligned under it with
        // 16 spaces.
        line(L"  recovery:     " +
             (s.recoveryActions.empty() ? L"none configured" : s.recoveryActions.front()));
        for (size_t i = 1; i < s.recoveryActions.size(); ++i)
            line(L"                " + s.recoveryActions[i]);
        if (!s.recoverySource.empty()) line(L"                (" + s.recoverySource + L")");
    }
    line(L"  journals in " + r.journalFolder);
    // A missing journal shows "none yet" with no size or trust result; an existing one shows its
    // size and then the trust result.
    for (const JournalFacts& j : r.journals)
        line(L"    " + j.path + L": " +
             (!j.exists ? L"none yet"
                        : Bytes(j.size) + (j.trusted ? L", passes the trust check"
                                                     : L", FAILS the trust check: " + j.whyNot)));
    for (const SideFile& f : r.sideFiles)
        line(L"    kept aside: " + f.path + L" (" + Bytes(f.size) + L")");

    line(L"");
    line(L"Settings");
    for (const SettingRow& row : r.settings) {
        // An erroring row shows "?" as its value, but Flags is still appended, so an out-of-range
        // flag can appear beside the "?".
        line(L"  " + row.setting.id + L" = " + (row.error.empty() ? row.value : L"?") + Flags(row));
        if (!row.error.empty()) line(L"    error:   " + row.error);
        line(L"    from:    " + row.why);
        line(L"    where:   " + row.location);
        // The range part appears only when RangeText is not empty.
        line(L"    default: " + DefaultShown(row.setting) +
             (RangeText(row.setting).empty() ? L"" : L"; range " + RangeText(row.setting)));
    }

    line(L"");
    line(L"Switches and stores");
    line(std::wstring(L"  override switch:     ") + (r.overrideOn ? L"on" : L"off"));
    line(std::wstring(L"  FullRegistryEnabled: ") + (r.fullRegistryOn ? L"on" : L"off") +
         L" (for processes started from now on)");
    for (const StoreKindRow& k : r.stores)
        line(L"  store kind " + std::to_wstring(k.kind) + L": " + k.store + L" (" + k.why + L")");

    line(L"");
    line(L"Logs in " + r.logs.folder + L" (" +
         (r.logs.folderWritable ? L"writable" : L"NOT writable: " + r.logs.folderProblem) + L")");
    for (const LogComponentFacts& c : r.logs.components) {
        // A component without a current file gets one line and skips the rest, so its readError,
        // damaged stretches and error lines are not shown.
        if (c.currentFile.empty()) {
            line(L"  " + c.component + L": no log file");
            continue;
        }
        line(L"  " + c.component + L": " + c.currentFile + L" (" + c.format + L", " +
             Bytes(c.size) + L")");
        if (!c.readError.empty()) line(L"    cannot be read: " + c.readError);
        if (c.damagedStretches) line(L"    damaged stretches: " + Number(c.damagedStretches));
        // "no error lines" is shown only when the file was read without error and gave none;
        // damaged stretches are reported either way.
        if (c.lastErrors.empty() && c.readError.empty()) line(L"    no error lines");
        for (const std::wstring& e : c.lastErrors) line(L"    " + e);
    }
    return t;
}

// --- JSON -------------------------------------------------------------------

std::wstring RenderJson(const Report& r) {
    // Each section is built as finished JSON first and then placed with Raw. Every string field
    // goes through Text, so empty strings such as a missing version or error appear as "" rather
    // than being left out.
    const InstallationFacts& in = r.installation;
    const std::wstring installation =
        JsonObject()
            .Text(L"folder", in.folder)
            .Text(L"folderSource", in.folderSource)
            .Text(L"configRoot", in.configRoot)
            .Text(L"configRootSource", in.configRootSource)
            .Raw(L"binaries", JsonArray(in.binaries,
                                        [](const BinaryFacts& b) {
                                            return JsonObject()
                                                .Text(L"file", b.file)
                                                .Bool(L"present", b.present)
                                                .Text(L"version", b.version)
                                                .Done();
                                        }))
            .Done();
    const ServiceFacts& s = r.service;
    const std::wstring service = JsonObject()
                                     .Text(L"name", s.name)
                                     .Bool(L"registered", s.registered)
                                     .Text(L"error", s.error)
                                     .Text(L"state", s.state)
                                     .Num(L"stateCode", s.stateCode)
                                     .Num(L"processId", s.processId)
                                     .Text(L"startType", s.startType)
                                     .Text(L"binaryPath", s.binaryPath)
                                     .Raw(L"recoveryActions", JsonTexts(s.recoveryActions))
                                     .Text(L"recoverySource", s.recoverySource)
                                     .Done();
    const std::wstring journals =
        JsonObject()
            .Text(L"folder", r.journalFolder)
            .Raw(L"files", JsonArray(r.journals,
                                     [](const JournalFacts& j) {
                                         return JsonObject()
                                             .Text(L"path", j.path)
                                             .Bool(L"exists", j.exists)
                                             .Num(L"size", j.size)
                                             .Bool(L"trusted", j.trusted)
                                             .Text(L"whyNot", j.whyNot)
                                             .Done();
                                     }))
            .Raw(
                L"keptAside",
                JsonArray(r.sideFiles,
                          [](const SideFile& f) {
                              return JsonObject().Text(L"path", f.path).Num(L"size", f.size).Done();
                          }))
            .Done();
    const std::wstring settings = JsonArray(r.settings, [](const SettingRow& row) {
        JsonObject o;
        o.Text(L"id", row.setting.id)
            .Text(L"displayName", row.setting.displayName)
            .Text(L"category", row.setting.category)
            .Text(L"type", TypeName(row.setting.type))
            .Bool(L"machinePolicy", row.setting.machinePolicy)
            .Text(L"location", row.location)
            .Text(L"value", row.value);
        // "number" appears only when hasNumber is set, between "value" and "source". It is written
        // as a signed decimal, so it can be negative.
        if (row.hasNumber) o.Raw(L"number", std::to_wstring(row.number));
        return o.Text(L"source", SourceKindName(row.source))
            .Text(L"why", row.why)
            .Text(L"default", DefaultShown(row.setting))
            .Bool(L"differsFromDefault", row.differsFromDefault)
            .Text(L"range", RangeText(row.setting))
            .Bool(L"inRange", row.inRange)
            .Text(L"error", row.error)
            .Text(L"explain", row.setting.explain)
            .Done();
    });
    const std::wstring stores = JsonArray(r.stores, [](const StoreKindRow& k) {
        return JsonObject()
            .Num(L"kind", static_cast<uint64_t>(k.kind))
            .Text(L"store", k.store)
            .Text(L"why", k.why)
            .Done();
    });
    const std::wstring logs =
        JsonObject()
            .Text(L"folder", r.logs.folder)
            .Bool(L"writable", r.logs.folderWritable)
            .Text(L"problem", r.logs.folderProblem)
            .Raw(L"components", JsonArray(r.logs.components,
                                          [](const LogComponentFacts& c) {
                                              return JsonObject()
                                                  .Text(L"component", c.component)
                                                  .Text(L"currentFile", c.currentFile)
                                                  .Num(L"size", c.size)
                                                  .Text(L"format", c.format)
                                                  .Raw(L"lastErrors", JsonTexts(c.lastErrors))
                                                  .Num(L"damagedStretches", c.damagedStretches)
                                                  .Text(L"readError", c.readError)
                                                  .Done();
                                          }))
            .Done();
    // The top-level keys keep this order, and the output ends with a newline after the closing
    // brace.
    return JsonObject()
               .Text(L"machine", r.machine)
               .Text(L"generated", r.generated)
               .Raw(L"problems", JsonTexts(r.problems))
               .Raw(L"installation", installation)
               .Raw(L"service", service)
               .Raw(L"journals", journals)
               .Raw(L"settings", settings)
               .Raw(L"switches", JsonObject()
                                     .Bool(L"overrideSwitch", r.overrideOn)
                                     .Bool(L"fullRegistryEnabled", r.fullRegistryOn)
                                     .Done())
               .Raw(L"stores", stores)
               .Raw(L"logs", logs)
               .Done() +
           L"\n";
}

// --- HTML -------------------------------------------------------------------

namespace {

// One page, no script and nothing fetched: it has to open from a ticket
// attachment on a machine without network, and print as it reads.
constexpr wchar_t kStyle[] =
    L"body{font-family:'Segoe UI',Arial,sans-serif;font-size:14px;color:#1b1b1b;margin:24px auto;"
    L"max-width:1180px;padding:0 16px;line-height:1.4}"
    L"h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:28px 0 8px;"
    L"border-bottom:2px solid #2b5797;padding-bottom:3px;color:#2b5797}"
    L".meta{color:#555;margin:0 0 16px}"
    L".problems{background:#fdecea;border:1px solid #d93025;border-radius:4px;padding:8px 16px}"
    L".problems li{color:#a50e0e;margin:4px 0}.ok{background:#e6f4ea;border:1px solid #188038;"
    L"border-radius:4px;padding:8px 16px;color:#0d652d}"
    L"table{border-collapse:collapse;width:100%;margin:4px 0 8px}"
    L"th,td{border:1px solid #c8c8c8;padding:4px 8px;text-align:left;vertical-align:top}"
    L"th{background:#eef2f8}td.value{font-family:Consolas,monospace;white-space:pre-wrap}"
    L"tr.bad td{background:#fdecea}.flag{display:inline-block;font-size:12px;padding:0 6px;"
    L"border-radius:3px;margin-left:6px}.flag.range{background:#d93025;color:#fff}"
    L".flag.differs{background:#fbbc04;color:#1b1b1b}"
    L".src-lookout{color:#1a73e8}.src-machine{color:#188038}.src-default{color:#5f6368}"
    L"#settings{table-layout:fixed}#settings th:nth-child(1){width:19%}"
    L"#settings th:nth-child(2){width:13%}#settings th:nth-child(3){width:25%}"
    L"#settings th:nth-child(4){width:13%}td{overflow-wrap:anywhere}"
    L"code,pre{font-family:Consolas,monospace}td "
    L"code{word-break:break-all}pre{background:#f6f6f6;padding:6px 8px;"
    L"white-space:pre-wrap;word-break:break-all;margin:4px 0}"
    L"@media print{body{margin:0;max-width:none;font-size:11px}h2{break-after:avoid}"
    L"tr{break-inside:avoid}.problems,.ok{break-inside:avoid}}";

// Every cell goes through HtmlText, so a cell carries text and never markup; cells that need
// markup are written by hand instead.
std::wstring Row(std::initializer_list<std::wstring> cells) {
    std::wstring out = L"<tr>";
    for (const std::wstring& c : cells) out += L"<td>" + HtmlText(c) + L"</td>";
    return out + L"</tr>\n";
}

// Labels are inserted without escaping, so only literal headings are passed here.
std::wstring Head(std::initializer_list<const wchar_t*> cells) {
    std::wstring out = L"<tr>";
    for (const wchar_t* c : cells) out += std::wstring(L"<th>") + c + L"</th>";
    return out + L"</tr>\n";
}

}  // namespace

// The machine name appears in both the title and the heading, escaped each time.
std::wstring RenderHtml(const Report& r) {
    std::wstring h =
        L"<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        L"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        L"<title>ZOZAD report for " +
        HtmlText(r.machine) + L"</title>\n<style>" + kStyle + L"</style></head>\n<body>\n";
    h += L"<h1>ZOZAD report for " + HtmlText(r.machine) + L"</h1>\n<p class=\"meta\">" +
         HtmlText(r.generated) + L"</p>\n";

    h += L"<h2>Problems</h2>\n";
    // Whichever element is written carries id "problems", so a link to the problems list works
    // whether or not there are any.
    if (r.problems.empty()) {
        h += L"<p class=\"ok\" id=\"problems\">None found.</p>\n";
    } else {
        h += L"<ul class=\"problems\" id=\"problems\">\n";
        for (const std::wstring& p : r.problems) h += L"<li>" + HtmlText(p) + L"</li>\n";
        h += L"</ul>\n";
    }

    const InstallationFacts& in = r.installation;
    h += L"<h2>Installation</h2>\n<table>\n";
    h += Row({L"Folder", in.folder, in.folderSource});
    h += Row({L"Configuration root", L"HKEY_LOCAL_MACHINE\\" + in.configRoot, in.configRootSource});
    h += L"</table>\n<table>\n" + Head({L"Binary", L"Version"});
    for (const BinaryFacts& b : in.binaries)
        h += Row({b.file, !b.present          ? L"not installed"
                          : b.version.empty() ? L"no version resource"
                                              : b.version});
    h += L"</table>\n";

    const ServiceFacts& s = r.service;
    h += L"<h2>Vault service " + HtmlText(s.name) + L"</h2>\n<table>\n";
    if (!s.registered) {
        // An unregistered service gets a single row, with the reason in parentheses when one is
        // known.
        h += Row({L"Registered", L"no" + (s.error.empty() ? L"" : L" (" + s.error + L")")});
    } else {
        h += Row({L"State", s.state});
        h += Row({L"Process", s.processId ? Number(s.processId) : L"none"});
        h += Row({L"Start type", s.startType});
        h += Row({L"Binary", s.binaryPath});
        // Actions are joined with "; " into one cell; the source goes in a third cell, even when
        // it is empty.
        std::wstring recovery;
        for (const std::wstring& a : s.recoveryActions)
            recovery += (recovery.empty() ? L"" : L"; ") + a;
        h += Row({L"Recovery actions", recovery.empty() ? L"none configured" : recovery,
                  s.recoverySource});
    }
    // Kept-aside files are added to the same table as the journals, with their third cell marking
    // them as damaged.
    h += L"</table>\n<table>\n" + Head({L"Journal", L"Size", L"Trust check"});
    for (const JournalFacts& j : r.journals)
        h += Row({j.path, j.exists ? Bytes(j.size) : L"none yet",
                  !j.exists   ? L""
                  : j.trusted ? L"passes"
                              : L"FAILS: " + j.whyNot});
    for (const SideFile& f : r.sideFiles)
        h += Row({f.path, Bytes(f.size), L"kept aside (damaged)"});
    h += L"</table>\n";

    h += L"<h2>Settings</h2>\n<table id=\"settings\">\n" +
         Head({L"Setting", L"Value", L"Source and why", L"Default and range", L"Where"});
    for (const SettingRow& row : r.settings) {
        // An erroring row or an out-of-range row gets the class "bad", which the stylesheet shades
        // red.
        const bool bad = !row.inRange || !row.error.empty();
        // Built by hand rather than with Row because its cells mix markup (bold id, line break,
        // flag spans, code) with text. Each fact goes through HtmlText. SourceKindName is not
        // escaped; it returns fixed words that form the src-… class. An erroring row shows "? "
        // followed by the error in place of the value.
        h += L"<tr class=\"setting" + std::wstring(bad ? L" bad" : L"") + L"\" id=\"setting-" +
             HtmlText(row.setting.id) + L"\"><td><b>" + HtmlText(row.setting.id) + L"</b><br>" +
             HtmlText(row.setting.displayName) + L"</td><td class=\"value\">" +
             HtmlText(row.error.empty() ? row.value : L"? " + row.error) +
             (!row.inRange ? L"<span class=\"flag range\">out of range</span>" : L"") +
             (row.differsFromDefault ? L"<span class=\"flag differs\">differs</span>" : L"") +
             L"</td><td class=\"src-" + SourceKindName(row.source) + L"\">" + HtmlText(row.why) +
             L"</td><td>" + HtmlText(DefaultShown(row.setting)) +
             (RangeText(row.setting).empty() ? L"" : L"; " + HtmlText(RangeText(row.setting))) +
             L"</td><td><code>" + HtmlText(row.location) + L"</code></td></tr>\n";
    }
    h += L"</table>\n";

    h += L"<h2>Switches and stores</h2>\n<table>\n";
    h += Row({L"Override switch", r.overrideOn ? L"on" : L"off"});
    // The note stays in the cell because the switch's state applies only to processes started
    // afterwards.
    h += Row({L"FullRegistryEnabled", std::wstring(r.fullRegistryOn ? L"on" : L"off") +
                                          L" (for processes started from now on)"});
    h += L"</table>\n<table>\n" + Head({L"Store kind", L"Store", L"Why"});
    // The kind number is written as decimal text and escaped like the other cells.
    for (const StoreKindRow& k : r.stores) h += Row({std::to_wstring(k.kind), k.store, k.why});
    h += L"</table>\n";

    // The folder problem is escaped; the bold "not writable" is fixed markup.
    h += L"<h2>Logs</h2>\n<p><code>" + HtmlText(r.logs.folder) + L"</code>: " +
         (r.logs.folderWritable ? L"writable"
                                : L"<b>not writable</b>: " + HtmlText(r.logs.folderProblem)) +
         L"</p>\n<table>\n" + Head({L"Component", L"Current file", L"Last error lines"});
    for (const LogComponentFacts& c : r.logs.components) {
        std::wstring errors;
        // The cell holds markup, so each text piece is escaped on its own; the count needs no
        // escaping since it holds only digits.
        if (!c.readError.empty()) errors += L"cannot be read: " + HtmlText(c.readError) + L"<br>";
        if (c.damagedStretches)
            errors += L"damaged stretches: " + Number(c.damagedStretches) + L"<br>";
        // Error lines go into one pre block, one per line, oldest first. "none" is written only
        // for a readable, existing file. A component without a file gets an empty cell.
        if (!c.lastErrors.empty()) {
            errors += L"<pre>";
            for (const std::wstring& line : c.lastErrors) errors += HtmlText(line) + L"\n";
            errors += L"</pre>";
        } else if (!c.currentFile.empty() && c.readError.empty()) {
            errors += L"none";
        }
        // Built by hand because the current-file cell wraps the path in code markup.
        h += L"<tr><td>" + HtmlText(c.component) + L"</td><td>" +
             (c.currentFile.empty() ? L"no log file"
                                    : L"<code>" + HtmlText(c.currentFile) + L"</code> (" +
                                          HtmlText(c.format) + L", " + Bytes(c.size) + L")") +
             L"</td><td>" + errors + L"</td></tr>\n";
    }
    h += L"</table>\n</body></html>\n";
    return h;
}

}  // namespace kwpolicy
