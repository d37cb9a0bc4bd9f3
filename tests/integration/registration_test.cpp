// Self-registration the way installers do it: regsvr32 per machine, per user
// (/n /i:user) and back, checked key by key in the registry.
#include "integration_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using integration::KeyExists;
using integration::Regsvr32;
using integration::StringValue;
using integration::ZozadDll;

// Identifiers written by the registration; every expected key path is built from these.
constexpr wchar_t kPolicyClsid[] = L"{24E4C974-956B-4010-9AF8-F1375E2EFDF0}";
constexpr wchar_t kAboutClsid[] = L"{66086A6F-A59C-4C1D-AB2B-893D4FB4D2D8}";
constexpr wchar_t kCompRegClsid[] = L"{A43CF443-8E82-4684-8E97-3AC1F66C69A9}";
constexpr wchar_t kAppId[] = L"{C7D1D4D5-6282-41CC-BFDF-3036657FBC62}";
constexpr wchar_t kLibId[] = L"{F31CE8E3-96FB-4F24-AF85-6629C004F1C8}";

// One value to check: the key path relative to a classes prefix, the value name, and the expected
// string data.
struct Expected {
    std::wstring key;
    const wchar_t* name;  // nullptr: the default value
    std::wstring value;
};

// Collects the AppID entries and the CompReg class, then twelve entries for each of the two
// creatable classes. CompReg expects the Apartment threading model, the other two Both.
std::vector<Expected> ExpectedKeys() {
    const std::wstring dll = ZozadDll();
    std::vector<Expected> e = {
        {std::wstring(L"AppID\\") + kAppId, nullptr, L"ZOZAD"},
        {L"AppID\\ZOZAD.DLL", L"AppID", kAppId},
        {std::wstring(L"CLSID\\") + kCompRegClsid, nullptr, L"CompReg Class"},
        {std::wstring(L"CLSID\\") + kCompRegClsid + L"\\InprocServer32", nullptr, dll},
        {std::wstring(L"CLSID\\") + kCompRegClsid + L"\\InprocServer32", L"ThreadingModel",
         L"Apartment"},
        {std::wstring(L"CLSID\\") + kCompRegClsid + L"\\TypeLib", nullptr, kLibId},
    };
    const struct {
        const wchar_t* clsid;
        std::wstring progId;
        std::wstring description;
    } classes[] = {{kPolicyClsid, L"ZOZAD.PolicyProvider", L"PolicyProvider Class"},
                   {kAboutClsid, L"ZOZAD.AboutInfoProvider", L"AboutInfoProvider Class"}};
    for (const auto& c : classes) {
        const std::wstring key = std::wstring(L"CLSID\\") + c.clsid;
        // ProgID.1 is the versioned name and CurVer points the plain ProgID at it. The class key's
        // ProgID and VersionIndependentProgID point back to each of them.
        const std::vector<Expected> more = {
            {c.progId + L".1", nullptr, c.description},
            {c.progId + L".1\\CLSID", nullptr, c.clsid},
            {c.progId, nullptr, c.description},
            {c.progId + L"\\CLSID", nullptr, c.clsid},
            {c.progId + L"\\CurVer", nullptr, c.progId + L".1"},
            {key, nullptr, c.description},
            {key, L"AppID", kAppId},
            {key + L"\\ProgID", nullptr, c.progId + L".1"},
            {key + L"\\VersionIndependentProgID", nullptr, c.progId},
            {key + L"\\InprocServer32", nullptr, dll},
            {key + L"\\InprocServer32", L"ThreadingModel", L"Both"},
            {key + L"\\TypeLib", nullptr, kLibId},
        };
        e.insert(e.end(), more.begin(), more.end());
    }
    return e;
}

// Every key and value of the registration tables below root\prefix.
void ExpectRegistered(HKEY root, const std::wstring& prefix) {
    // An ASSERT inside the loop ends this helper at the first missing value, so *v is never read
    // from an empty optional.
    for (const auto& e : ExpectedKeys()) {
        const auto v = StringValue(root, prefix + e.key, e.name);
        ASSERT_TRUE(v.has_value())
            << integration::Narrow(prefix + e.key) << " " << (e.name ? "named" : "default");
        EXPECT_EQ(*v, e.value) << integration::Narrow(prefix + e.key);
    }
    // Programmable carries no value to compare, so only its existence is checked.
    EXPECT_TRUE(KeyExists(root, prefix + L"CLSID\\" + kPolicyClsid + L"\\Programmable"));
    EXPECT_TRUE(KeyExists(root, prefix + L"CLSID\\" + kAboutClsid + L"\\Programmable"));
}

// Nothing of the library below root\prefix, but the shared parents stay.
void ExpectUnregistered(HKEY root, const std::wstring& prefix) {
    // Only existence is checked here. Entries that share a key are checked more than once, which
    // is harmless.
    for (const auto& e : ExpectedKeys())
        EXPECT_FALSE(KeyExists(root, prefix + e.key)) << integration::Narrow(prefix + e.key);
    // AppID and CLSID must survive unregistration because other registrations live below them.
    EXPECT_TRUE(KeyExists(root, prefix + L"AppID"));
    EXPECT_TRUE(KeyExists(root, prefix + L"CLSID"));
}

// The type library's keys: the library and the interfaces it describes.
std::vector<Expected> ExpectedTypeLibKeys() {
    // Standard type-library layout: the version key, locale subkey 0 with the win64 path, and
    // FLAGS.
    const std::wstring lib = std::wstring(L"TypeLib\\") + kLibId + L"\\1.0";
    std::vector<Expected> e = {
        {lib, nullptr, L"ZOZAD 1.0 Type Library"},
        {lib + L"\\0\\win64", nullptr, ZozadDll()},
        {lib + L"\\FLAGS", nullptr, L"8"},  // LIBFLAG_FHASDISKIMAGE
    };
    const struct {
        const wchar_t* iid;
        const wchar_t* name;
    } interfaces[] = {{L"{6563806C-0783-4CBD-9E7B-AC7A7506160B}", L"IKWPolicyProvider"},
                      {L"{3ABA54ED-3833-4442-9010-5EA9129160DF}", L"IAboutInfoProvider"}};
    // Each interface is expected to point back to the library and its version, and to name a
    // proxy-stub class.
    for (const auto& i : interfaces) {
        const std::wstring key = std::wstring(L"Interface\\") + i.iid;
        const std::vector<Expected> more = {
            {key, nullptr, i.name},
            {key + L"\\TypeLib", nullptr, kLibId},
            {key + L"\\TypeLib", L"Version", L"1.0"},
            {key + L"\\ProxyStubClsid32", nullptr, L"{00020424-0000-0000-C000-000000000046}"},
        };
        e.insert(e.end(), more.begin(), more.end());
    }
    return e;
}

// Where the per-user type library registration (RegisterTypeLibForUser) puts
// its keys: the user's classes on Windows, the machine's under Wine, whose
// function writes those (wine-facts.md, COM).
HKEY PerUserTypeLibRoot() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine is detected by the wine_get_version export, which Windows' ntdll lacks.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") ? HKEY_LOCAL_MACHINE
                                                                : HKEY_CURRENT_USER;
}

// Both prefixes are the same path. They are used under different roots, HKEY_LOCAL_MACHINE for
// machine registration and HKEY_CURRENT_USER for per-user registration.
const std::wstring kMachine = L"Software\\Classes\\";
const std::wstring kUser = L"Software\\Classes\\";

class Registration : public ::testing::Test {
  protected:
    // The per-user unregister result is ignored because it may find nothing registered; only the
    // per-machine registration afterwards must succeed.
    void TearDown() override {
        // Leave the library registered per machine for the tests that follow.
        Regsvr32(L"/u /n /i:user", ZozadDll());
        EXPECT_TRUE(Regsvr32(L"", ZozadDll()));
    }
};

TEST_F(Registration, PerMachineRegistersTheTablesAndUnregistersAllButTheParents) {
    ASSERT_TRUE(Regsvr32(L"", ZozadDll()));
    ExpectRegistered(HKEY_LOCAL_MACHINE, kMachine);
    // Read through HKEY_CLASSES_ROOT, where the type-library path appears after per-machine
    // registration.
    const auto tlb = StringValue(HKEY_CLASSES_ROOT,
                                 std::wstring(L"TypeLib\\") + kLibId + L"\\1.0\\0\\win64", nullptr);
    ASSERT_TRUE(tlb.has_value());
    EXPECT_EQ(*tlb, ZozadDll());

    // Registering again replaces the class keys instead of adding to them.
    const std::wstring classKey = kMachine + L"CLSID\\" + kPolicyClsid;
    // Keys planted below the class key and below Programmable must be gone after registering
    // again.
    integration::SetString(HKEY_LOCAL_MACHINE, classKey + L"\\Stray", nullptr, L"left over");
    integration::SetString(HKEY_LOCAL_MACHINE, classKey + L"\\Programmable\\Stray", nullptr,
                           L"left over");
    ASSERT_TRUE(Regsvr32(L"", ZozadDll()));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, classKey + L"\\Stray"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, classKey + L"\\Programmable\\Stray"));
    ExpectRegistered(HKEY_LOCAL_MACHINE, kMachine);

    ASSERT_TRUE(Regsvr32(L"/u", ZozadDll()));
    ExpectUnregistered(HKEY_LOCAL_MACHINE, kMachine);
    // Per-machine unregistration must also remove the type library's version key.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibId + L"\\1.0"));
    // Unregistering what is not registered is not an error.
    EXPECT_TRUE(Regsvr32(L"/u", ZozadDll()));
}

TEST_F(Registration, PerUserWritesTheCurrentUsersClassesOnly) {
    // Starts with no machine registration and confirms that no per-user type-library keys remain
    // from before, so the later checks see only what this registration writes.
    ASSERT_TRUE(Regsvr32(L"/u", ZozadDll()));
    for (const auto& e : ExpectedTypeLibKeys())
        ASSERT_FALSE(KeyExists(PerUserTypeLibRoot(), kUser + e.key)) << integration::Narrow(e.key);
    // USER is in capitals here while TearDown uses lower case, so the command word is expected to
    // match either way.
    ASSERT_TRUE(Regsvr32(L"/n /i:USER", ZozadDll()));
    ExpectRegistered(HKEY_CURRENT_USER, kUser);
    // Per-user registration must leave the machine's classes untouched.
    ExpectUnregistered(HKEY_LOCAL_MACHINE, kMachine);
    for (const auto& e : ExpectedTypeLibKeys()) {
        const auto v = StringValue(PerUserTypeLibRoot(), kUser + e.key, e.name);
        ASSERT_TRUE(v.has_value())
            << integration::Narrow(e.key) << " " << (e.name ? "named" : "default");
        EXPECT_EQ(*v, e.value) << integration::Narrow(e.key);
    }

    ASSERT_TRUE(Regsvr32(L"/u /n /i:user", ZozadDll()));
    ExpectUnregistered(HKEY_CURRENT_USER, kUser);
    EXPECT_FALSE(KeyExists(PerUserTypeLibRoot(), kUser + L"TypeLib\\" + kLibId + L"\\1.0"));
}

TEST_F(Registration, LongerCommandWordsRegisterPerMachine) {
    ASSERT_TRUE(Regsvr32(L"/u", ZozadDll()));
    // "users" is expected to register per machine, so the command word must match "user" exactly,
    // not as a prefix.
    ASSERT_TRUE(Regsvr32(L"/n /i:users", ZozadDll()));
    ExpectRegistered(HKEY_LOCAL_MACHINE, kMachine);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUser + L"ZOZAD.PolicyProvider"));

    // Uninstall with an empty command line removes what the machine registration wrote.
    ASSERT_TRUE(Regsvr32(L"/u /n /i", ZozadDll()));
    ExpectUnregistered(HKEY_LOCAL_MACHINE, kMachine);
}

TEST_F(Registration, TheCallersThreadLocaleComesBack) {
    // Loaded directly so that DllRegisterServer runs on this thread, whose locale the test
    // controls.
    const HMODULE dll = ::LoadLibraryW(ZozadDll().c_str());
    ASSERT_NE(dll, nullptr);
    auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "DllRegisterServer")));
    ASSERT_NE(registerServer, nullptr);
    const LCID saved = ::GetThreadLocale();
    // A thread locale that differs from the saved one; after registration it must still be in
    // place.
    ASSERT_TRUE(::SetThreadLocale(0x407));
    EXPECT_EQ(registerServer(), S_OK);
    EXPECT_EQ(::GetThreadLocale(), 0x407u);
    ::SetThreadLocale(saved);
}

}  // namespace
