// What an installed package gives an administrator, checked in the prefix the
// package was installed into (package_test.sh runs this with
// ZOZAD_INSTALL_DIR set to the installation folder): the event sources'
// message texts, and the Group Policy templates in SDK\PolicyDefinitions, read
// with this test's own template reader and applied as the Group Policy client
// would, then read back through the library with kwpolicy.
#include "admx_reader.h"
#include "core/event_fields.h"
#include "platform/unique_resource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <type_traits>

namespace {

// Reads the installation folder from the environment, turning each byte into one wide character
// unchanged. A trailing backslash is added so callers can append names such as
// L"Data\\Config.ini". The result is empty when the variable is unset, which SetUp turns into a
// fatal failure.
std::wstring InstallDir() {
    const char* dir = std::getenv("ZOZAD_INSTALL_DIR");
    std::wstring out = dir ? std::wstring(dir, dir + std::char_traits<char>::length(dir)) : L"";
    if (!out.empty() && out.back() != L'\\') out += L'\\';
    return out;
}

// Two passes: the first call measures the UTF-8 length, the second fills the string. A measure of
// zero or less gives an empty string.
std::string Utf8(const std::wstring& w) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr,
                                        0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

// The inverse of Utf8, used for registry key names, value names and string data.
std::wstring Wide(const std::string& s) {
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string ReadFile(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class InstalledPackage : public ::testing::Test {
  protected:
    // A failed ASSERT here only returns from SetUp; the Templates fixture checks HasFatalFailure
    // before it goes on.
    void SetUp() override {
        dir_ = InstallDir();
        ASSERT_FALSE(dir_.empty()) << "set ZOZAD_INSTALL_DIR to the installation folder";
    }
    std::wstring dir_;
};

// --- event messages --------------------------------------------------------------------------

constexpr const wchar_t* kSourcesKey =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// Returns nullopt when the value is missing, larger than four bytes or of another type. The tests
// compare with an optional, so a missing value is reported as missing and not as zero.
std::optional<DWORD> ReadDword(HKEY key, const wchar_t* name) {
    DWORD value = 0, size = sizeof value, type = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            0 ||
        type != REG_DWORD)
        return std::nullopt;
    return value;
}

// A message file value, expanded as the Event Viewer expands it.
std::wstring ReadModulePath(HKEY key, const wchar_t* name) {
    wchar_t raw[MAX_PATH] = {}, expanded[MAX_PATH] = {};
    // One wchar_t of the zeroed buffer is kept back, so the text stays terminated even when the
    // stored string lacks its own terminator.
    DWORD size = sizeof raw - sizeof(wchar_t), type = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(raw), &size) != 0 ||
        (type != REG_EXPAND_SZ && type != REG_SZ))
        return {};
    ::ExpandEnvironmentStringsW(raw, expanded, MAX_PATH);
    return expanded;
}

// Insertion strings reach FormatMessage as pointer-sized entries of an argument array.
DWORD_PTR Arg(const wchar_t* text) {
    return reinterpret_cast<DWORD_PTR>(text);
}

// The message's text with the insertion strings, as the Event Viewer shows it.
std::wstring Render(HMODULE module, DWORD id, std::vector<DWORD_PTR> strings) {
    wchar_t* text = nullptr;
    // Without strings, inserts are ignored so a %1 in the text stays as written. With strings, the
    // vector's data serves as the argument array.
    const DWORD flags =
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
        (strings.empty() ? FORMAT_MESSAGE_IGNORE_INSERTS : FORMAT_MESSAGE_ARGUMENT_ARRAY);
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives a pointer to the text,
    // hence &text cast to wchar_t*; LocalFree releases it.
    const DWORD n =
        ::FormatMessageW(flags, module, id, 0, reinterpret_cast<wchar_t*>(&text), 0,
                         strings.empty() ? nullptr : reinterpret_cast<va_list*>(strings.data()));
    // n counts characters without the terminator. The trailing CR/LF of the message text is
    // stripped below, so names compare without it.
    std::wstring out = n && text ? std::wstring(text, n) : std::wstring();
    ::LocalFree(text);
    while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r')) out.pop_back();
    return out;
}

TEST_F(InstalledPackage, EventSourcesRenderBothIdentifiersAndEveryCategory) {
    for (const wchar_t* source : {L"Pellmark Keywarden", L"VESKAccess"}) {
        SCOPED_TRACE(Utf8(source));
        platform::UniqueRegKey key;
        // KEY_WOW64_64KEY reads the 64-bit view of the registry whatever this test's own bitness.
        ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kSourcesKey) + source).c_str(),
                                  0, KEY_READ | KEY_WOW64_64KEY, key.put()),
                  0);
        EXPECT_EQ(ReadDword(key.get(), L"TypesSupported"),
                  std::optional<DWORD>(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE |
                                       EVENTLOG_INFORMATION_TYPE | EVENTLOG_AUDIT_SUCCESS |
                                       EVENTLOG_AUDIT_FAILURE));
        // Level words select categories 1 to 7.
        const auto count = ReadDword(key.get(), L"CategoryCount");
        // The count must equal the category the library assigns to that level word, so every
        // category the library can log has a name to show.
        ASSERT_EQ(count, std::optional<DWORD>(logging::EventCategoryOf(0x00700000u)));

        const std::wstring messages = ReadModulePath(key.get(), L"EventMessageFile");
        // A prefix test: rfind at position 0 returns 0 only when the path begins with the
        // installation folder.
        EXPECT_EQ(messages.rfind(dir_, 0), 0u) << Utf8(messages) << " is not in the installation";
        // Loaded as a data file and resource image only, so none of its code runs; FreeLibrary is
        // called on scope exit.
        const std::unique_ptr<std::remove_pointer_t<HMODULE>, decltype(&::FreeLibrary)> module(
            ::LoadLibraryExW(messages.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE),
            &::FreeLibrary);
        ASSERT_TRUE(module) << Utf8(messages) << " does not load: " << ::GetLastError();

        const wchar_t* tag = L"CNamedPipeBase::CreateClientPipe()";
        const wchar_t* message = L"NamedPipeTimeOutSecs registry value (3) is too small.";
        const std::wstring one = Render(module.get(), logging::kEventIdTagOnly, {Arg(tag)});
        EXPECT_NE(one.find(tag), std::wstring::npos) << Utf8(one);
        const std::wstring two =
            Render(module.get(), logging::kEventIdTagAndMessage, {Arg(tag), Arg(message)});
        EXPECT_NE(two.find(tag), std::wstring::npos) << Utf8(two);
        EXPECT_NE(two.find(message), std::wstring::npos) << Utf8(two);
        for (const std::wstring& text : {one, two})
            EXPECT_EQ(text.find(L"%"), std::wstring::npos) << "an insertion left: " << Utf8(text);

        const std::wstring categories = ReadModulePath(key.get(), L"CategoryMessageFile");
        // The categories must come from the same module, which is why they are rendered from the
        // module loaded above.
        EXPECT_EQ(categories, messages);
        std::set<std::wstring> names;
        // Categories are message IDs 1 to CategoryCount.
        for (DWORD c = 1; c <= *count; ++c) {
            const std::wstring name = Render(module.get(), c, {});
            EXPECT_FALSE(name.empty()) << "category " << c;
            names.insert(name);
        }
        // The set drops repeats, so a smaller size means two categories share the same text.
        EXPECT_EQ(names.size(), *count) << "category names repeat";
    }
}

// --- Group Policy templates ------------------------------------------------------------------

// The configuration root the installation reads (RootKey in Data\Config.ini).
std::string ConfigRoot(const std::wstring& dir) {
    // Returns the text after the first "RootKey=" line, dropping the '\r' that getline leaves on
    // CRLF lines; for example "RootKey=A\B\r" gives "A\B". The result is empty when the file or
    // the line is missing.
    std::istringstream in(ReadFile(dir + L"Data\\Config.ini"));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("RootKey=", 0) == 0) return line.substr(8);
    }
    return {};
}

class Templates : public InstalledPackage {
  protected:
    void SetUp() override {
        InstalledPackage::SetUp();
        // The base SetUp's ASSERT returns only from that function, so this check stops the
        // template loading after a fatal failure.
        if (HasFatalFailure()) return;
        const std::wstring folder = dir_ + L"SDK\\PolicyDefinitions\\";
        std::string error;
        ASSERT_TRUE(templates_.Load(ReadFile(folder + L"ZOZAD.admx"),
                                    ReadFile(folder + L"en-US\\ZOZAD.adml"), error))
            << error;
        root_ = ConfigRoot(dir_);
        ASSERT_FALSE(root_.empty());
    }
    admx::Templates templates_;
    std::string root_;
};

TEST_F(Templates, EveryReferenceResolvesAndEveryKeyIsBelowTheRoot) {
    const admx::Element& admx = templates_.Admx();
    std::set<std::string> categories, supported, presentations;
    // The presentation table under the .adml's resources; null if either level is missing.
    const admx::Element* table =
        templates_.Adml().Child("resources")
            ? templates_.Adml().Child("resources")->Child("presentationTable")
            : nullptr;
    ASSERT_NE(table, nullptr);
    std::map<std::string, const admx::Element*> presentationById;
    for (const admx::Element* p : table->Children("presentation"))
        EXPECT_TRUE(presentationById.emplace(p->Attribute("id"), p).second) << p->Attribute("id");
    if (const admx::Element* c = admx.Child("categories"))
        for (const admx::Element* e : c->Children("category"))
            categories.insert(e->Attribute("name"));
    const admx::Element* s = admx.Child("supportedOn");
    if (s && s->Child("definitions")) {
        for (const admx::Element* e : s->Child("definitions")->Children("definition"))
            supported.insert(e->Attribute("name"));
    }

    // Every $(string.X) anywhere in the .admx has its text.
    std::vector<const admx::Element*> all;
    admx.Walk(all);
    for (const admx::Element* e : all) {
        for (const auto& [name, value] : e->attributes) {
            // Only values that start with "$(string." are checked; a bare id in an attribute is
            // not.
            if (value.rfind("$(string.", 0) == 0) {
                EXPECT_TRUE(templates_.String(value)) << e->name << " " << name << "=" << value;
            }
        }
        if (e->name == "parentCategory") {
            EXPECT_TRUE(categories.count(e->Attribute("ref"))) << e->Attribute("ref");
        }
    }

    const admx::Element* policies = admx.Child("policies");
    ASSERT_NE(policies, nullptr);
    // Each key must lie strictly below SOFTWARE\<root>\, compared case-insensitively. With root
    // "A\B", "SOFTWARE\a\b\X" passes, and "SOFTWARE\A\B\" alone fails because the key must be
    // longer than the prefix.
    const std::string below = "SOFTWARE\\" + root_ + "\\";
    size_t count = 0;
    for (const admx::Element* p : policies->Children("policy")) {
        ++count;
        const std::string name = p->Attribute("name");
        SCOPED_TRACE(name);
        EXPECT_EQ(p->Attribute("class"), "Machine");
        const admx::Element* on = p->Child("supportedOn");
        EXPECT_TRUE(on && supported.count(on->Attribute("ref")));
        // The policy's own key, plus the key of any element that names its own.
        std::vector<std::string> keys{p->Attribute("key")};
        std::set<std::string> elementIds;
        if (const admx::Element* elements = p->Child("elements"))
            for (const admx::Element& e : elements->children) {
                elementIds.insert(e.Attribute("id"));
                if (!e.Attribute("key").empty()) keys.push_back(e.Attribute("key"));
                EXPECT_FALSE(e.Attribute("valueName").empty()) << e.Attribute("id");
            }
        for (const std::string& key : keys)
            EXPECT_TRUE(key.size() > below.size() &&
                        _stricmp(key.substr(0, below.size()).c_str(), below.c_str()) == 0)
                << key << " is not below HKLM\\" << below;
        // A policy with elements shows them through its presentation, one
        // control per element; one without needs none.
        const std::string ref = p->Attribute("presentation");
        if (elementIds.empty()) {
            EXPECT_TRUE(ref.empty());
            // A policy without elements must carry both an enabledValue and a disabledValue.
            EXPECT_TRUE(p->Child("enabledValue") && p->Child("disabledValue"));
            continue;
        }
        ASSERT_EQ(ref.rfind("$(presentation.", 0), 0u) << ref;
        // Strips "$(presentation." (15 characters) and the closing ")": "$(presentation.P1)" has
        // 18 characters and gives substr(15, 2), that is "P1".
        const auto it = presentationById.find(ref.substr(15, ref.size() - 16));
        ASSERT_NE(it, presentationById.end()) << ref;
        std::set<std::string> controls;
        for (const admx::Element& control : it->second->children)
            controls.insert(control.Attribute("refId"));
        // The controls' refIds must equal the element ids exactly: none missing and none extra.
        EXPECT_EQ(controls, elementIds);
    }
    EXPECT_GT(count, 0u);
}

// Runs the installed kwpolicy with its output in a file, and returns the output.
std::string RunKwpolicy(const std::wstring& dir, const std::wstring& args) {
    wchar_t temp[MAX_PATH] = {}, file[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    ::GetTempFileNameW(temp, L"kwp", 0, file);
    // Inheritable, so kwpolicy can write into the handle that CreateProcess (with inheritance on)
    // passes as its stdout and stderr.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    std::string out;
    {
        platform::UniqueFile output(::CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = si.hStdError = output.get();
        PROCESS_INFORMATION pi{};
        std::wstring command = L"\"" + dir + L"kwpolicy.exe\" " + args;
        // On failure the marker text comes back, and JsonField then reports each field as missing,
        // with this text.
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &si, &pi))
            return "cannot start kwpolicy";
        // The handles are closed when the scope ends. This process's handle to the output file is
        // also closed before the file is read back.
        const platform::UniqueHandle process(pi.hProcess), thread(pi.hThread);
        ::WaitForSingleObject(pi.hProcess, 60000);
    }
    out = ReadFile(file);
    ::DeleteFileW(file);
    return out;
}

// "value" and "pmsRet" of kwpolicy's JSON line, as text.
std::string JsonField(const std::string& json, const std::string& field) {
    // Finds "field": and starts after the two quotes, the name and the colon (the name's size plus
    // 3). A quoted value runs to the next quote; any other runs to the next ',' or '}'. For
    // example, {"value":42,"pmsRet":1} gives "42" for value.
    const size_t at = json.find("\"" + field + "\":");
    if (at == std::string::npos) return "(no " + field + " in " + json + ")";
    size_t start = at + field.size() + 3;
    if (json[start] == '"') {
        const size_t end = json.find('"', start + 1);
        return json.substr(start + 1, end - start - 1);
    }
    const size_t end = json.find_first_of(",}", start);
    return json.substr(start, end - start);
}

// Applies each write in the 64-bit registry view, creating the key if needed. A failed key
// creation fails the test and skips the writes after it.
void Apply(const std::vector<admx::RegistryWrite>& writes) {
    for (const admx::RegistryWrite& w : writes) {
        platform::UniqueRegKey key;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(w.key).c_str(), 0, nullptr, 0,
                                    KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
                  0)
            << w.key;
        const std::wstring name = Wide(w.valueName);
        if (w.kind == admx::RegistryWrite::kDword) {
            ::RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&w.dword), sizeof w.dword);
        } else if (w.kind == admx::RegistryWrite::kString) {
            // REG_SZ data size counts the terminating null, hence size + 1 characters.
            const std::wstring text = Wide(w.text);
            ::RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        } else {
            ::RegDeleteValueW(key.get(), name.c_str());
        }
    }
}

// Lookout's answer for a policy (the substitute's registry interface): a
// DWORD for boolean and number queries, text for string queries.
void LookoutAnswers(const std::wstring& id, const std::wstring& type, const std::wstring& value) {
    platform::UniqueRegKey key;
    ASSERT_EQ(::RegCreateKeyExW(
                  HKEY_LOCAL_MACHINE, (L"SOFTWARE\\LookoutSubstitute\\Policies\\" + id).c_str(), 0,
                  nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
              0);
    // The substitute's answer carries ErrorCode 0 beside its Value.
    const DWORD ok = 0;
    ::RegSetValueExW(key.get(), L"ErrorCode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ok),
                     sizeof ok);
    if (type == L"string") {
        ::RegSetValueExW(key.get(), L"Value", 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    } else {
        // Values for types other than "string" are stored as a decimal-parsed DWORD, so "1" gives
        // a true boolean and "45" gives 45.
        const DWORD number = static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10));
        ::RegSetValueExW(key.get(), L"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                         sizeof number);
    }
}

// Enabling each kind of policy with a value, then disabling it, changes what
// the library answers: with "Machine policies take precedence" enabled through
// the template, an enabled policy answers from the machine policy (pmsRet 1);
// a disabled boolean answers false from it; a disabled number, choice or text
// is removed, and Lookout's value stands in (pmsRet 2). Disabling the
// precedence brings Lookout's values back (pmsRet 0).
TEST_F(Templates, EnablingAndDisablingReachTheLibrary) {
    const struct {
        const char* policy;
        const wchar_t* type;
        const char* chosen;         // as the administrator picks it in the editor
        const char* enabledValue;   // what kwpolicy then reads
        const char* disabledValue;  // and after disabling
        const char* disabledPmsRet;
        const wchar_t* lookoutValue;
    } cases[] = {
        {"kw_sso_enabled", L"bool", "", "true", "false", "1", L"1"},
        {"kw_retry_count", L"ulong", "42", "42", "7", "2", L"7"},
        {"kw_lock_timeout", L"ulong", "30 minutes", "1800", "45", "2", L"45"},
        {"kw_server_name", L"string", "sso.fleet.example", "sso.fleet.example", "lookout.example",
         "2", L"lookout.example"},
    };
    // Enabled first, so an enabled policy below answers from the machine policy, with pmsRet 1.
    const auto precedence = templates_.FindPolicy("MachinePolicyOverrideEnabled");
    ASSERT_TRUE(precedence);
    std::string error;
    Apply(templates_.Enable(*precedence, "", error));
    ASSERT_EQ(error, "");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        const auto policy = templates_.FindPolicy(c.policy);
        ASSERT_TRUE(policy);
        const std::wstring id = Wide(c.policy);
        // Written before enabling, so the disabled step can fall back to this value.
        LookoutAnswers(id, c.type, c.lookoutValue);
        // Builds "get <type> <id> <default> --json", with the default false, 0 or none by type,
        // for example "get ulong kw_retry_count 0 --json".
        const std::wstring query = L"get " + std::wstring(c.type) + L" " + id + L" " +
                                   (std::wstring(c.type) == L"bool"    ? L"false"
                                    : std::wstring(c.type) == L"ulong" ? L"0"
                                                                       : L"none") +
                                   L" --json";

        Apply(templates_.Enable(*policy, c.chosen, error));
        ASSERT_EQ(error, "");
        std::string json = RunKwpolicy(dir_, query);
        EXPECT_EQ(JsonField(json, "value"), c.enabledValue) << json;
        EXPECT_EQ(JsonField(json, "pmsRet"), "1") << json;

        Apply(templates_.Disable(*policy));
        json = RunKwpolicy(dir_, query);
        EXPECT_EQ(JsonField(json, "value"), c.disabledValue) << json;
        EXPECT_EQ(JsonField(json, "pmsRet"), c.disabledPmsRet) << json;
    }
    // Out of range and unknown choices are refused by the template itself.
    EXPECT_TRUE(templates_.Enable(*templates_.FindPolicy("kw_retry_count"), "101", error).empty());
    EXPECT_TRUE(
        templates_.Enable(*templates_.FindPolicy("kw_lock_timeout"), "2 minutes", error).empty());

    // With the precedence disabled, the substitute's 45 is answered even though the machine policy
    // is gone, with pmsRet 0.
    Apply(templates_.Disable(*precedence));
    const std::string json = RunKwpolicy(dir_, L"get ulong kw_lock_timeout 0 --json");
    EXPECT_EQ(JsonField(json, "value"), "45") << json;
    EXPECT_EQ(JsonField(json, "pmsRet"), "0") << json;

    // Leave the installation as it was: no Lookout answers, no machine policy.
    for (const auto& c : cases) {
        ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE,
                          (L"SOFTWARE\\LookoutSubstitute\\Policies\\" + Wide(c.policy)).c_str(),
                          KEY_WOW64_64KEY, 0);
        // Each write Disable produces becomes a deletion, so values that disabling would set, such
        // as a disabled boolean's, are removed as well.
        for (admx::RegistryWrite w : templates_.Disable(*templates_.FindPolicy(c.policy))) {
            w.kind = admx::RegistryWrite::kDelete;
            Apply({w});
        }
    }
}

// The reader refuses what is not well-formed, so that passing above means
// something.
TEST(TemplateReader, RefusesMalformedXml) {
    // In order: crossed tags, an unquoted attribute, a repeated attribute, an undefined entity,
    // two roots, an unclosed tag, "--" inside a comment, no element, and a bare '<' in text.
    const char* bad[] = {
        "<a><b></a></b>",     "<a x=1/>", "<a x='1' x='2'/>", "<a>&nbsp;</a>", "<a/><b/>", "<a>",
        "<a><!-- -- --></a>", "text",     "<a>1 < 2</a>",
    };
    for (const char* text : bad) EXPECT_FALSE(admx::ParseXml(text).ok) << text;
    // The prefix is dropped from the element name but kept in the attribute name. &#65; decodes to
    // "A", and the root's text joins the character data on both sides of <b/>, giving "t&".
    const auto good = admx::ParseXml(
        "<?xml version=\"1.0\"?>\n<!-- c --><p:a q:x=\"&lt;&#65;\">t<b/>&amp;</p:a>\n");
    ASSERT_TRUE(good.ok) << good.error;
    EXPECT_EQ(good.root.name, "a");
    EXPECT_EQ(good.root.Attribute("q:x"), "<A");
    EXPECT_EQ(good.root.text, "t&");
}

}  // namespace
