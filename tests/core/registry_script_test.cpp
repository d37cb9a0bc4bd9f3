// Registry scripts: replacement, parsing and rejection of broken scripts.
#include "core/registry_script.h"

#include <gtest/gtest.h>

namespace rs = policy::registry_script;

namespace {

// Linear search by exact, case-sensitive name; the pointer points into keys and is null when no
// key has that name.
const rs::Key* Child(const std::vector<rs::Key>& keys, const std::wstring& name) {
    for (const auto& k : keys)
        if (k.name == name) return &k;
    return nullptr;
}

// One script exercises each construct: dispositions before key names, a default value after =,
// named values after val, a quoted key name, a block on one line, and the value types s, d, b and
// m.
TEST(RegistryScript, ParsesKeysDispositionsAndValues) {
    const auto r = rs::Parse(
        LR"(HKCR
{
    NoRemove CLSID
    {
        ForceRemove {24E4C974-956B-4010-9AF8-F1375E2EFDF0} = s 'PolicyProvider Class'
        {
            val AppID = s '{C7D1D4D5-6282-41CC-BFDF-3036657FBC62}'
            ForceRemove 'Programmable'
            InprocServer32 = s 'C:\dir\x.dll'
            {
                val ThreadingModel = s 'Both'
            }
        }
    }
    Delete Old.Key
    Numbers { val D = d '0x1F' val E = d '42' val B = b '00ff10' val M = m 'a', 'b''c' }
})");
    // The error text is wide; copying it into a std::string narrows each character so gtest can
    // print it.
    ASSERT_TRUE(r.ok) << std::string(r.error.begin(), r.error.end());
    ASSERT_EQ(r.script.roots.size(), 1u);
    EXPECT_EQ(r.script.roots[0].name, L"HKCR");
    const auto& top = r.script.roots[0].keys;
    // HKCR holds CLSID, Old.Key and Numbers.
    ASSERT_EQ(top.size(), 3u);

    const rs::Key* clsid = Child(top, L"CLSID");
    ASSERT_NE(clsid, nullptr);
    EXPECT_EQ(clsid->disposition, rs::Disposition::kNoRemove);
    // A key with no = has no default value.
    EXPECT_FALSE(clsid->defaultValue);
    const rs::Key* cls = Child(clsid->children, L"{24E4C974-956B-4010-9AF8-F1375E2EFDF0}");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->disposition, rs::Disposition::kForceRemove);
    ASSERT_TRUE(cls->defaultValue);
    EXPECT_EQ(cls->defaultValue->text, L"PolicyProvider Class");
    ASSERT_EQ(cls->values.size(), 1u);
    EXPECT_EQ(cls->values[0].name, L"AppID");
    EXPECT_EQ(cls->values[0].text, L"{C7D1D4D5-6282-41CC-BFDF-3036657FBC62}");
    // The quotes around a key name are dropped.
    const rs::Key* programmable = Child(cls->children, L"Programmable");
    ASSERT_NE(programmable, nullptr);
    EXPECT_EQ(programmable->disposition, rs::Disposition::kForceRemove);
    const rs::Key* server = Child(cls->children, L"InprocServer32");
    ASSERT_NE(server, nullptr);
    // Backslashes inside single quotes are taken as they stand.
    EXPECT_EQ(server->defaultValue->text, L"C:\\dir\\x.dll");
    ASSERT_EQ(server->values.size(), 1u);
    EXPECT_EQ(server->values[0].text, L"Both");

    const rs::Key* old = Child(top, L"Old.Key");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->disposition, rs::Disposition::kDelete);

    const rs::Key* numbers = Child(top, L"Numbers");
    ASSERT_NE(numbers, nullptr);
    ASSERT_EQ(numbers->values.size(), 4u);
    EXPECT_EQ(numbers->values[0].type, rs::ValueType::kDword);
    // d accepts 0x-prefixed hex as well as decimal, and b reads pairs of hex digits as bytes.
    EXPECT_EQ(numbers->values[0].number, 0x1Fu);
    EXPECT_EQ(numbers->values[1].number, 42u);
    EXPECT_EQ(numbers->values[2].bytes, (std::vector<uint8_t>{0x00, 0xff, 0x10}));
    // In m data, commas separate the strings and a doubled quote inside quotes stands for one
    // quote.
    EXPECT_EQ(numbers->values[3].strings, (std::vector<std::wstring>{L"a", L"b'c"}));
}

TEST(RegistryScript, RejectsBrokenScripts) {
    const struct {
        const wchar_t* text;
        const char* why;
    } cases[] = {
        {L"HKXX { A }", "unknown root"},
        {L"HKCR A", "no block after the root"},
        {L"HKCR { A = s 'x' ", "missing closing brace"},
        {L"HKCR { A = s 'x }", "unterminated quote"},
        {L"HKCR { A = q 'x' }", "unknown value type"},
        {L"HKCR { A = d 'twelve' }", "number that is not one"},
        {L"HKCR { A = d '0x100000000' }", "number above 32 bits"},
        {L"HKCR { A = b 'abc' }", "odd count of hex digits"},
        {L"HKCR { A = s }", "value without data"},
        {L"HKCR { val X = s 'y' }", "named value outside a key"},
        {L"HKCR { A { val X s 'y' } }", "named value without '='"},
        {L"HKCR { NoRemove }", "disposition without a key"},
    };
    // Each case is checked only for failure and a non-empty error, not for the error's wording.
    for (const auto& c : cases) {
        const auto r = rs::Parse(c.text);
        EXPECT_FALSE(r.ok) << c.why;
        EXPECT_FALSE(r.error.empty()) << c.why;
    }
}

TEST(RegistryScript, ReplacementsAreSubstitutedAndQuotesKeptInside) {
    const rs::Replacements repl{{L"MODULE", L"C:\\Bob's files\\ZOZAD.dll"}, {L"APPID", L"{X}"}};
    // Replacement names match in any case, so %module% finds MODULE, and %% yields a single %.
    const auto r =
        rs::Parse(L"HKCR { K = s '%module%' { val AppID = s '%APPID%' val P = s '100%%' } }", repl);
    ASSERT_TRUE(r.ok) << std::string(r.error.begin(), r.error.end());
    const rs::Key& k = r.script.roots[0].keys[0];
    EXPECT_EQ(k.defaultValue->text,
              L"C:\\Bob's files\\ZOZAD.dll");  // the quote did not end the text
    EXPECT_EQ(k.values[0].text, L"{X}");
    EXPECT_EQ(k.values[1].text, L"100%");

    std::wstring out, error;
    // An unknown replacement name fails, and so does a % with no closing %.
    EXPECT_FALSE(rs::ApplyReplacements(L"'%UNKNOWN%'", repl, out, error));
    EXPECT_FALSE(rs::ApplyReplacements(L"'50% off'", repl, out, error));
}

}  // namespace
