// Writes the installer's registry rows for ZOZAD.dll as a WiX include, from
// the DLL's own registry scripts (parsed with the library's parser) and the
// type library's identities in its IDL. The package thereby writes the keys
// DllRegisterServer would, and Windows Installer knows each one it must remove.
//
//   registry_rows OUT.wxi IDL SCRIPT.rgs...
//
// %MODULE% becomes the installed DLL ([#ZOZAD.dll]), %APPID% the library's AppID.
#include "xml_text.h"

#include "core/registration_rules.h"
#include "core/registry_script.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace rs = policy::registry_script;

constexpr char kModule[] = "[#ZOZAD.dll]";
// The universal marshaler, which RegisterTypeLib names for automation interfaces.
constexpr char kOleAutomationProxy[] = "{00020424-0000-0000-C000-000000000046}";

std::string Narrow(const std::wstring& w) {
    std::string s;
    for (const wchar_t c : w) s += c < 0x80 ? static_cast<char>(c) : '?';
    return s;
}

std::wstring Widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

bool ReadFile(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    for (const unsigned char c : text)
        if (c >= 0x80) return false;  // the scripts are ASCII; anything else is a mistake
    return true;
}

using packaging::XmlEscaped;

struct Row {
    std::string root, key, name, type, value;
};

// Formatted text: a leading '#' would make Windows Installer read a number.
std::string StringValue(const std::string& s) {
    return !s.empty() && s[0] == '#' ? "#" + s : s;
}

bool AddValue(const Row& at, const rs::Value& v, std::vector<Row>& rows, std::string& error) {
    Row r = at;
    r.name = Narrow(v.name);
    switch (v.type) {
        case rs::ValueType::kString:
            r.type = "string";
            r.value = StringValue(Narrow(v.text));
            break;
        case rs::ValueType::kExpandString:
            r.type = "expandable";
            r.value = Narrow(v.text);
            break;
        case rs::ValueType::kDword:
            r.type = "integer";
            r.value = std::to_string(v.number);
            break;
        default:
            error = "value type of '" + r.key + "\\" + r.name + "' has no row form here";
            return false;
    }
    rows.push_back(r);
    return true;
}

bool AddKey(const std::string& root, const std::string& parent, const rs::Key& k,
            std::vector<Row>& rows, std::string& error) {
    const std::string path = parent.empty() ? Narrow(k.name) : parent + "\\" + Narrow(k.name);
    if (k.disposition == rs::Disposition::kDelete) {
        error = "Delete key '" + path + "' has no row form here";
        return false;
    }
    const Row at{root, path, "", "", ""};
    const size_t before = rows.size();
    if (k.defaultValue && !AddValue(at, *k.defaultValue, rows, error)) return false;
    for (const rs::Value& v : k.values)
        if (!AddValue(at, v, rows, error)) return false;
    const bool ownValues = rows.size() != before;
    for (const rs::Key& child : k.children)
        if (!AddKey(root, path, child, rows, error)) return false;
    // A key that holds nothing is still created by the script ("*": created on
    // install, removed on uninstall); NoRemove keys are only passed through.
    if (!ownValues && k.children.empty() && k.disposition != rs::Disposition::kNoRemove)
        rows.push_back(Row{root, path, "*", "string", ""});
    return true;
}

bool RootName(const std::wstring& name, std::string& out) {
    static const char* const kRoots[][2] = {{"HKCR", "HKCR"}, {"HKEY_CLASSES_ROOT", "HKCR"},
                                            {"HKLM", "HKLM"}, {"HKEY_LOCAL_MACHINE", "HKLM"},
                                            {"HKCU", "HKCU"}, {"HKEY_CURRENT_USER", "HKCU"},
                                            {"HKU", "HKU"},   {"HKEY_USERS", "HKU"}};
    for (const auto& r : kRoots)
        if (Narrow(name) == r[0]) {
            out = r[1];
            return true;
        }
    return false;
}

// The keys RegisterTypeLib writes for the library and its automation interfaces.
bool AddTypeLibrary(const std::string& idl, std::vector<Row>& rows, std::string& error) {
    const std::regex library(
        R"re(uuid\(([0-9A-Fa-f-]{36})\)\s*,\s*version\((\d+)\.(\d+)\)\s*,\s*helpstring\("([^"]*)"\)\s*\]\s*library\s+\w+)re");
    std::smatch m;
    if (!std::regex_search(idl, m, library)) {
        error = "no library block with uuid, version and helpstring in the IDL";
        return false;
    }
    const std::string libid = "{" + m[1].str() + "}";
    const std::string version = m[2].str() + "." + m[3].str();
    const std::string base = "TypeLib\\" + libid + "\\" + version;
    rows.push_back({"HKCR", base, "", "string", m[4].str()});
    rows.push_back({"HKCR", base + "\\0\\win64", "", "string", kModule});
    // FLAGS: widl marks the library LIBFLAG_FHASDISKIMAGE. HELPDIR: the
    // library names no help file, so RegisterTypeLib registers the DLL's folder.
    rows.push_back({"HKCR", base + "\\FLAGS", "", "string", "8"});
    rows.push_back({"HKCR", base + "\\HELPDIR", "", "string", "[INSTALLDIR]"});

    const std::regex iface(R"(\[([^\[\]]*)\]\s*interface\s+(\w+)\s*:\s*IDispatch)");
    const std::regex uuid(R"(uuid\(([0-9A-Fa-f-]{36})\))");
    int count = 0;
    for (auto it = std::sregex_iterator(idl.begin(), idl.end(), iface);
         it != std::sregex_iterator(); ++it) {
        const std::string attrs = (*it)[1].str();
        std::smatch u;
        if (!std::regex_search(attrs, u, uuid)) continue;
        if (attrs.find("dual") == std::string::npos &&
            attrs.find("oleautomation") == std::string::npos)
            continue;
        const std::string key = "Interface\\{" + u[1].str() + "}";
        rows.push_back({"HKCR", key, "", "string", (*it)[2].str()});
        rows.push_back({"HKCR", key + "\\ProxyStubClsid", "", "string", kOleAutomationProxy});
        rows.push_back({"HKCR", key + "\\ProxyStubClsid32", "", "string", kOleAutomationProxy});
        rows.push_back({"HKCR", key + "\\TypeLib", "", "string", libid});
        rows.push_back({"HKCR", key + "\\TypeLib", "Version", "string", version});
        ++count;
    }
    if (count == 0) {
        error = "no automation interface in the IDL";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: registry_rows OUT.wxi IDL SCRIPT.rgs...\n");
        return 2;
    }
    std::vector<Row> rows;
    std::string error;
    const rs::Replacements replacements{{L"MODULE", Widen(kModule)},
                                        {L"APPID", policy::kZozadAppId}};
    for (int i = 3; i < argc; ++i) {
        std::string text;
        if (!ReadFile(argv[i], text)) {
            std::fprintf(stderr, "registry_rows: cannot read %s as ASCII text\n", argv[i]);
            return 2;
        }
        const rs::ParseResult parsed = rs::Parse(Widen(text), replacements);
        if (!parsed.ok) {
            std::fprintf(stderr, "registry_rows: %s: %s\n", argv[i], Narrow(parsed.error).c_str());
            return 2;
        }
        for (const rs::Root& r : parsed.script.roots) {
            std::string root;
            if (!RootName(r.name, root)) {
                std::fprintf(stderr, "registry_rows: %s: unknown root '%s'\n", argv[i],
                             Narrow(r.name).c_str());
                return 2;
            }
            for (const rs::Key& k : r.keys)
                if (!AddKey(root, "", k, rows, error)) {
                    std::fprintf(stderr, "registry_rows: %s: %s\n", argv[i], error.c_str());
                    return 2;
                }
        }
    }
    std::string idl;
    if (!ReadFile(argv[2], idl) || !AddTypeLibrary(idl, rows, error)) {
        std::fprintf(stderr, "registry_rows: %s: %s\n", argv[2],
                     error.empty() ? "cannot read" : error.c_str());
        return 2;
    }
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        << "<!-- Generated by registry_rows from the DLL's registry scripts; do not edit. -->\n"
        << "<Include>\n";
    for (const Row& r : rows) {
        out << "  <RegistryValue Root=\"" << r.root << "\" Key=\"" << XmlEscaped(r.key) << "\"";
        if (!r.name.empty()) out << " Name=\"" << XmlEscaped(r.name) << "\"";
        out << " Type=\"" << r.type << "\" Value=\"" << XmlEscaped(r.value) << "\"/>\n";
    }
    out << "</Include>\n";
    std::ofstream file(argv[1], std::ios::binary);
    file << out.str();
    if (!file.flush()) {
        std::fprintf(stderr, "registry_rows: cannot write %s\n", argv[1]);
        return 2;
    }
    return 0;
}
