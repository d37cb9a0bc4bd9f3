// The registrar against the real registry: what registering writes, what
// unregistering removes and keeps, and where per-user registration goes.
#include "policy/registrar.h"

#include "platform/unique_resource.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The HKCU subkey that the script's NoRemove ZozadRegistrarTest block names; every test starts and
// ends with it deleted.
constexpr wchar_t kBase[] = L"Software\\ZozadRegistrarTest";

// Opening for read succeeds only when the key exists; k closes the handle on return, so the check
// holds nothing open.
bool Exists(HKEY root, const std::wstring& path) {
    platform::UniqueRegKey k;
    return ::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS;
}

// Reads a REG_SZ into a 256-character buffer, where a null name means the key's default value; a
// missing key or value, another type, or text that does not fit all give nullopt.
std::optional<std::wstring> Text(HKEY root, const std::wstring& path, const wchar_t* name) {
    wchar_t buf[256] = {};
    DWORD cb = sizeof buf;
    if (::RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &cb) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buf);
}

class Registrar : public ::testing::Test {
  protected:
    // Running the cleanup first means keys left by an interrupted run cannot decide a test;
    // deleting a tree that is absent only returns an error, which is ignored.
    void SetUp() override { TearDown(); }
    // Both the per-user and the machine-wide class key are removed, because the per-user test
    // registers the class both ways.
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\ZozadRegistrarTest.Class");
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"ZozadRegistrarTest.Class");
    }
};

// Uses each keyword once: NoRemove keys outlive unregistering, val values are removed with it,
// ForceRemove replaces a subtree, Delete removes one while registering, and d, b and m write a
// DWORD, bytes and a multi-string.
constexpr wchar_t kScript[] =
    LR"(HKCU
{
    NoRemove Software
    {
        NoRemove ZozadRegistrarTest
        {
            val Marker = s 'kept key, removed value'
            Normal = s 'normal default'
            {
                val Count = d '0x2A'
                val Bytes = b '0102'
                val List = m 'a', 'b'
                Child = s '%MODULE%'
            }
            ForceRemove Replaced = s 'fresh'
            {
                New = s 'new'
            }
            Delete Obsolete
        }
    }
})";

// The name is given without percent signs; the script's %MODULE% becomes this path, as the Child
// check shows.
const policy::registry_script::Replacements kRepl{{L"MODULE", L"C:\\x\\y.dll"}};

TEST_F(Registrar, RegisterWritesReplacesAndDeletes) {
    // Old subtrees under Replaced and Obsolete are seeded first so that ForceRemove and Delete
    // have something to remove; RegSetKeyValueW creates the intermediate keys, and 4 bytes is L"x"
    // with its terminator.
    const std::wstring base = kBase;
    ::RegSetKeyValueW(HKEY_CURRENT_USER, (base + L"\\Replaced\\Old").c_str(), nullptr, REG_SZ, L"x",
                      4);
    ::RegSetKeyValueW(HKEY_CURRENT_USER, (base + L"\\Obsolete\\Deep").c_str(), nullptr, REG_SZ,
                      L"x", 4);

    // The third argument registers when true and unregisters when false; the fourth, false here,
    // keeps HKCR at its machine-wide place, as the per-user test shows.
    ASSERT_EQ(policy::RunRegistryScript(kScript, kRepl, true, false), S_OK);
    EXPECT_EQ(Text(HKEY_CURRENT_USER, base, L"Marker"), L"kept key, removed value");
    EXPECT_EQ(Text(HKEY_CURRENT_USER, base + L"\\Normal", nullptr), L"normal default");
    EXPECT_EQ(Text(HKEY_CURRENT_USER, base + L"\\Normal\\Child", nullptr), L"C:\\x\\y.dll");
    DWORD count = 0, cb = sizeof count;
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, (base + L"\\Normal").c_str(), L"Count",
                             RRF_RT_REG_DWORD, nullptr, &count, &cb),
              ERROR_SUCCESS);
    // d '0x2A' is read as hex, and 0x2A is 42.
    EXPECT_EQ(count, 42u);
    BYTE bytes[4] = {};
    cb = sizeof bytes;
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, (base + L"\\Normal").c_str(), L"Bytes",
                             RRF_RT_REG_BINARY, nullptr, bytes, &cb),
              ERROR_SUCCESS);
    // b '0102' is read as two hex byte pairs, so two bytes: 01, then 02.
    EXPECT_EQ(cb, 2u);
    EXPECT_EQ(bytes[1], 2);
    wchar_t list[16] = {};
    cb = sizeof list;
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, (base + L"\\Normal").c_str(), L"List",
                             RRF_RT_REG_MULTI_SZ, nullptr, list, &cb),
              ERROR_SUCCESS);
    // Five characters cover "a", "b", their terminators and the closing empty string of the
    // multi-string.
    EXPECT_EQ(std::wstring(list, 5), std::wstring(L"a\0b\0", 5));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, base + L"\\Replaced\\Old"));  // old subtree gone
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, base + L"\\Replaced\\New"));
    // Delete removed the key together with the seeded Deep child.
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, base + L"\\Obsolete"));
}

TEST_F(Registrar, UnregisterRemovesOwnKeysKeepsNoRemoveAndToleratesMissingKeys) {
    const std::wstring base = kBase;
    // After registering, Foreign and Sibling are added as keys the script never names: one inside
    // a key the script owns and one beside them.
    ASSERT_EQ(policy::RunRegistryScript(kScript, kRepl, true, false), S_OK);
    ::RegSetKeyValueW(HKEY_CURRENT_USER, (base + L"\\Normal\\Foreign").c_str(), nullptr, REG_SZ,
                      L"x", 4);
    ::RegSetKeyValueW(HKEY_CURRENT_USER, (base + L"\\Sibling").c_str(), nullptr, REG_SZ, L"x", 4);

    ASSERT_EQ(policy::RunRegistryScript(kScript, kRepl, false, false), S_OK);
    // The NoRemove base survives, but its val Marker does not.
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, base));
    EXPECT_FALSE(Text(HKEY_CURRENT_USER, base, L"Marker"));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, base + L"\\Normal"));  // with everything below it
    // A ForceRemove key is removed on unregistering like any other key the script owns.
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, base + L"\\Replaced"));
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, base + L"\\Sibling"));  // not the script's

    // The second unregister finds nothing to remove and still succeeds.
    EXPECT_EQ(policy::RunRegistryScript(kScript, kRepl, false, false),
              S_OK);  // nothing left to remove
}

// With the fourth argument true, HKCR in the script is written under HKCU\Software\Classes and the
// machine-wide key is left alone.
TEST_F(Registrar, PerUserMovesClassesRootToTheUsersClasses) {
    constexpr wchar_t kClass[] =
        L"HKCR { ZozadRegistrarTest.Class = s 'per user' { CLSID = s '{X}' } }";
    ASSERT_EQ(policy::RunRegistryScript(kClass, {}, true, true), S_OK);
    EXPECT_EQ(Text(HKEY_CURRENT_USER, L"Software\\Classes\\ZozadRegistrarTest.Class", nullptr),
              L"per user");
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\ZozadRegistrarTest.Class"));
    ASSERT_EQ(policy::RunRegistryScript(kClass, {}, false, true), S_OK);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Software\\Classes\\ZozadRegistrarTest.Class"));

    // Registering with per-user false puts the same key under HKLM\Software\Classes; TearDown
    // removes it through HKEY_CLASSES_ROOT.
    ASSERT_EQ(policy::RunRegistryScript(kClass, {}, true, false), S_OK);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\ZozadRegistrarTest.Class"));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Software\\Classes\\ZozadRegistrarTest.Class"));
}

// The first script stops before its closing braces, and the second names a replacement that the
// empty map lacks; both are rejected with E_INVALIDARG.
TEST_F(Registrar, BrokenScriptsChangeNothing) {
    EXPECT_EQ(policy::RunRegistryScript(L"HKCU { Software { ZozadRegistrarTest = s 'x' ", {}, true,
                                        false),
              E_INVALIDARG);
    EXPECT_EQ(policy::RunRegistryScript(L"HKCU { Software { ZozadRegistrarTest = s '%NOPE%' } }",
                                        {}, true, false),
              E_INVALIDARG);
    // The base key is absent after both calls, so neither wrote anything before failing.
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, kBase));
}

}  // namespace
