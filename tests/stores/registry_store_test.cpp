/*
 * Tests the registry configuration store (CConfigInfRegistry) against the live registry.
 * RegistryTest supplies a key for each test through Path(), and RawGet/RawSet read and write
 * values beneath the store. The store reads any root directly. It writes the machine root or an
 * undefined root only when registry::IsDirectWriteAllowed permits; otherwise, after logging a
 * line, it hands each write unchanged to the redirect CConfigInfFile passed at construction.
 * RecordingRedirect captures those hand-offs. Direct machine writes are checked by starting copies
 * of this program under privileged names, and those copies run CheckRoundTrips on root 0.
 */
#include "common/config_test_util.h"
#include "common/log_capture.h"
#include "location/registry_primitives.h"
#include "stores/config_registry.h"
#include "vesk/config_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Device::Config;
using configtest::RawGet;
using configtest::RawSet;
using configtest::RegistryTest;

namespace {

// What the store's default redirect returns in this environment; the store passes it back
// unchanged.
constexpr ConfigResult kRedirectResult = static_cast<ConfigResult>(-1);
// The exact redirect line for a machine-root write. The root's name is followed directly by
// "Redirect" with no separator, so comparisons must match it character for character.
const std::wstring kRedirectLine =
    L"You can only write to HKEY_CURRENT_USER, Can not write to HKEY_LOCAL_MACHINERedirect the "
    L"call to VESKAcess. The data is persisted.";

// Maps the store's root numbers to handles for raw checks: 1 is the current user and any other
// value is the machine root. This matches how reads treat an undefined root.
HKEY RootHkey(int32_t root) {
    return root == 1 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Writes every value type through the store and reads each back; also checks
// what landed in the registry. Used in this process for the current user and
// in a privileged child for the machine root.
void CheckRoundTrips(int32_t root, const std::wstring& path) {
    // Builds its own store with a plain CConfigInfFile redirect. In an ordinary process only root
    // 1 writes go direct; in a privileged child root 0 does too. Every read starts from a preset
    // (12345, "preset", {9, 9}) so a passing check proves the output was actually overwritten.
    CConfigInfRegistry store(std::make_unique<CConfigInfFile>(kStoreRegistry));
    struct IntCase {
        const wchar_t* name;
        int32_t value;
    };
    for (const IntCase& c :
         {IntCase{L"Zero", 0}, IntCase{L"Negative", -7}, IntCase{L"Max", INT32_MAX}}) {
        ASSERT_EQ(kConfigOk, store.SetIntValue(root, path, c.name, c.value)) << c.name;
        int32_t read = 12345;
        EXPECT_EQ(kConfigOk, store.GetIntValue(root, path, c.name, read)) << c.name;
        EXPECT_EQ(c.value, read) << c.name;
        // Integers are stored as REG_DWORD.
        EXPECT_EQ(static_cast<DWORD>(REG_DWORD), RawGet(RootHkey(root), path, c.name).type);
    }
    for (const std::wstring& s : {std::wstring(), std::wstring(L"abc"),
                                  std::wstring(L"\u4e2d\u6587 text"), std::wstring(3000, L'x')}) {
        ASSERT_EQ(kConfigOk, store.SetStringValue(root, path, L"Str", s));
        std::wstring read = L"preset";
        EXPECT_EQ(kConfigOk, store.GetStringValue(root, path, L"Str", read));
        EXPECT_EQ(s, read);
        const auto raw = RawGet(RootHkey(root), path, L"Str");
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), raw.type);
        // The size check pins the data to UTF-16 text plus a single NUL: "abc" is (3 + 1) × 2 = 8
        // bytes, and the empty string is 2.
        EXPECT_EQ((s.size() + 1) * 2, raw.bytes.size());  // one terminating NUL
    }
    // Unlike the INI store, this store accepts an empty ByteList and it round-trips.
    for (const ByteList& b : {ByteList{1, 0, 255}, ByteList{}, ByteList(5000, 0xAB)}) {
        ASSERT_EQ(kConfigOk, store.SetBinaryValue(root, path, L"Bin", b));
        ByteList read = {9, 9};
        EXPECT_EQ(kConfigOk, store.GetBinaryValue(root, path, L"Bin", read));
        EXPECT_EQ(b, read);
    }
    struct MultiCase {
        StringList list;
        size_t bytes;
    };
    // These are the REG_MULTI_SZ byte sizes. {"a", "bc"} is a\0bc\0\0, 6 characters or 12 bytes.
    // {} is one NUL, 2 bytes. {""} is two NULs, 4 bytes. {"", "x"} is \0x\0\0, 8 bytes. The sizes
    // are what distinguish {} from {}.
    for (const MultiCase& m : {MultiCase{{L"a", L"bc"}, 12}, MultiCase{{}, 2}, MultiCase{{L""}, 4},
                               MultiCase{{L"", L"x"}, 8}}) {
        ASSERT_EQ(kConfigOk, store.SetMultiStringValue(root, path, L"Multi", m.list));
        StringList read = {L"preset"};
        EXPECT_EQ(kConfigOk, store.GetMultiStringValue(root, path, L"Multi", read));
        EXPECT_EQ(m.list, read);
        EXPECT_EQ(m.bytes, RawGet(RootHkey(root), path, L"Multi").bytes.size());
    }
    // Bool and unsigned ride on the integer.
    ASSERT_EQ(kConfigOk, store.SetULongValue(root, path, L"U", 0xFFFFFFFEu));
    uint32_t u = 0;
    EXPECT_EQ(kConfigOk, store.GetULongValue(root, path, L"U", u));
    EXPECT_EQ(0xFFFFFFFEu, u);
    ASSERT_EQ(kConfigOk, store.SetIntValue(root, path, L"Two", 2));
    bool flag = false;
    EXPECT_EQ(kConfigOk, store.GetBoolValue(root, path, L"Two", flag));
    EXPECT_TRUE(flag);

    // Keys: create below the path, list, remove the tree.
    ASSERT_EQ(kConfigOk, store.CreateSubKey(root, path, L"Child\\Grand"));
    EXPECT_TRUE(store.IsSubKeyExisted(root, path + L"\\Child\\Grand"));
    ASSERT_EQ(kConfigOk, store.RemoveSubKey(root, path, L"Child"));
    EXPECT_FALSE(store.IsSubKeyExisted(root, path + L"\\Child"));
    EXPECT_EQ(kConfigOk, store.RemoveValue(root, path, L"Two"));
    EXPECT_FALSE(RawGet(RootHkey(root), path, L"Two").found);
}

}  // namespace

TEST_F(RegistryTest, CurrentUserValuesRoundTripPerType) {
    CheckRoundTrips(1, Path());
}

// For both roots, a read fails with kConfigValueMissing in each of these cases: a value of the
// wrong type (a REG_SZ "12", or a REG_QWORD holding 5), a missing value or a missing key. Every
// such failure leaves the caller's preset untouched.
TEST_F(RegistryTest, FailedReadsLeaveThePresetOutput) {
    CConfigInfRegistry store(std::make_unique<CConfigInfFile>(kStoreRegistry));
    for (int32_t root : {0, 1}) {
        const HKEY hkey = RootHkey(root);
        const wchar_t sz[] = L"12";
        RawSet(hkey, Path(), L"Sz", REG_SZ, sz, sizeof sz);
        const DWORD dw = 5;
        RawSet(hkey, Path(), L"Dword", REG_DWORD, &dw, sizeof dw);
        const uint64_t qw = 5;
        RawSet(hkey, Path(), L"Qword", REG_QWORD, &qw, sizeof qw);

        int32_t i = 77;
        EXPECT_EQ(kConfigValueMissing, store.GetIntValue(root, Path(), L"Sz", i));
        EXPECT_EQ(kConfigValueMissing, store.GetIntValue(root, Path(), L"Qword", i));
        EXPECT_EQ(kConfigValueMissing, store.GetIntValue(root, Path(), L"Missing", i));
        EXPECT_EQ(kConfigValueMissing, store.GetIntValue(root, Path() + L"\\Nope", L"Dword", i));
        EXPECT_EQ(77, i);
        std::wstring s = L"keep";
        EXPECT_EQ(kConfigValueMissing, store.GetStringValue(root, Path(), L"Dword", s));
        EXPECT_EQ(kConfigValueMissing, store.GetStringValue(root, Path(), L"Missing", s));
        EXPECT_EQ(L"keep", s);
        ByteList b = {1};
        EXPECT_EQ(kConfigValueMissing, store.GetBinaryValue(root, Path(), L"Sz", b));
        EXPECT_EQ(ByteList{1}, b);
        StringList l = {L"keep"};
        EXPECT_EQ(kConfigValueMissing, store.GetMultiStringValue(root, Path(), L"Sz", l));
        EXPECT_EQ(StringList{L"keep"}, l);
        bool flag = true;
        EXPECT_EQ(kConfigValueMissing, store.GetBoolValue(root, Path(), L"Sz", flag));
        EXPECT_TRUE(flag);
    }
}

// String reads accept REG_EXPAND_SZ without expanding it and read REG_BINARY as UTF-16. They cope
// with data that has no NUL, and they stop at the first embedded NUL. For an odd byte count the
// last byte is dropped: "abc" (3 bytes) reads as one character from 'a','b', which is U+6261.
TEST_F(RegistryTest, StringReadsAcceptExpandAndBinaryAndStopAtTheData) {
    CConfigInfRegistry store(std::make_unique<CConfigInfFile>(kStoreRegistry));
    const wchar_t expand[] = L"%SystemRoot%\\x";
    RawSet(HKEY_LOCAL_MACHINE, Path(), L"Expand", REG_EXPAND_SZ, expand, sizeof expand);
    const wchar_t bin[] = {L'h', L'i'};
    RawSet(HKEY_LOCAL_MACHINE, Path(), L"Bin", REG_BINARY, bin, sizeof bin);
    RawSet(HKEY_LOCAL_MACHINE, Path(), L"NoNul", REG_SZ, L"xy", 4);
    const wchar_t inner[] = L"ab\0cd";
    RawSet(HKEY_LOCAL_MACHINE, Path(), L"Inner", REG_SZ, inner, sizeof inner);
    RawSet(HKEY_LOCAL_MACHINE, Path(), L"Odd", REG_SZ, "abc", 3);
    struct Case {
        const wchar_t* name;
        std::wstring expected;
    };
    for (const Case& c : {Case{L"Expand", L"%SystemRoot%\\x"}, Case{L"Bin", L"hi"},
                          Case{L"NoNul", L"xy"}, Case{L"Inner", L"ab"}, Case{L"Odd", L"\u6261"}}) {
        std::wstring read;
        EXPECT_EQ(kConfigOk, store.GetStringValue(0, Path(), c.name, read)) << c.name;
        EXPECT_EQ(c.expected, read) << c.name;
    }
}

// Multi-string parsing: data with no final terminator still yields its last element, empty data
// and a lone NUL both give an empty list, and text with no NUL gives one element. Each case
// replaces the preset.
TEST_F(RegistryTest, MultiStringReadsOddDataSafely) {
    CConfigInfRegistry store(std::make_unique<CConfigInfFile>(kStoreRegistry));
    struct Case {
        const wchar_t* name;
        std::wstring data;
        StringList expected;
    };
    const Case cases[] = {
        {L"Unterminated", std::wstring(L"a\0b", 3), {L"a", L"b"}},
        {L"Empty", std::wstring(), {}},
        {L"LoneNul", std::wstring(L"\0", 1), {}},
        {L"NoNul", std::wstring(L"abc", 3), {L"abc"}},
    };
    for (const Case& c : cases) {
        RawSet(HKEY_CURRENT_USER, Path(), c.name, REG_MULTI_SZ, c.data.data(),
               static_cast<DWORD>(c.data.size() * 2));
        StringList read = {L"preset"};
        EXPECT_EQ(kConfigOk, store.GetMultiStringValue(1, Path(), c.name, read)) << c.name;
        EXPECT_EQ(c.expected, read) << c.name;
    }
}

// Listing replaces the caller's list instead of appending to it, which is why "junk" disappears.
// Enumeration order is not guaranteed, so both lists are sorted before comparison.
TEST_F(RegistryTest, ListsEmptyTheCallersListAndFailOnAMissingKey) {
    CConfigInfRegistry store(std::make_unique<CConfigInfFile>(kStoreRegistry));
    ASSERT_EQ(kConfigOk, store.CreateSubKey(1, Path(), L"k1"));
    ASSERT_EQ(kConfigOk, store.CreateSubKey(1, Path(), L"k2"));
    ASSERT_EQ(kConfigOk, store.SetIntValue(1, Path(), L"v1", 1));
    ASSERT_EQ(kConfigOk, store.SetStringValue(1, Path(), L"v2", L"x"));

    StringList names = {L"junk"};
    ASSERT_EQ(kConfigOk, store.GetSubKeyList(1, Path(), names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ((StringList{L"k1", L"k2"}), names);
    names = {L"junk"};
    ASSERT_EQ(kConfigOk, store.GetSubValueNameList(1, Path(), names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ((StringList{L"v1", L"v2"}), names);

    // On a missing key both list calls return kConfigListFailed and empty the output. Failed value
    // reads, by contrast, keep their preset.
    for (int32_t root : {0, 1}) {
        names = {L"junk"};
        EXPECT_EQ(kConfigListFailed, store.GetSubKeyList(root, Path() + L"\\Missing", names));
        EXPECT_TRUE(names.empty());
        names = {L"junk"};
        EXPECT_EQ(kConfigListFailed, store.GetSubValueNameList(root, Path() + L"\\Missing", names));
        EXPECT_TRUE(names.empty());
        EXPECT_FALSE(store.IsSubKeyExisted(root, Path() + L"\\Missing"));
    }
    EXPECT_TRUE(store.IsSubKeyExisted(1, Path() + L"\\k1"));
}

TEST_F(RegistryTest, RemovingKeysAndValues) {
    CConfigInfRegistry store(std::make_unique<CConfigInfFile>(kStoreRegistry));
    // A whole tree goes, depth first, values included.
    ASSERT_EQ(kConfigOk, store.CreateSubKey(1, Path(), L"T\\a\\deep"));
    ASSERT_EQ(kConfigOk, store.CreateSubKey(1, Path(), L"T\\b"));
    ASSERT_EQ(kConfigOk, store.SetIntValue(1, Path() + L"\\T\\a", L"v", 1));
    EXPECT_EQ(kConfigOk, store.RemoveSubKey(1, Path(), L"T"));
    EXPECT_FALSE(configtest::KeyExists(HKEY_CURRENT_USER, Path() + L"\\T"));
    EXPECT_TRUE(configtest::KeyExists(HKEY_CURRENT_USER, Path()));

    // A key that is not there counts as removed; the missing parent is created.
    EXPECT_EQ(kConfigOk, store.RemoveSubKey(1, Path() + L"\\NewParent", L"Missing"));
    EXPECT_TRUE(configtest::KeyExists(HKEY_CURRENT_USER, Path() + L"\\NewParent"));

    // An empty name would address the parent itself: refused, the parent stays.
    ASSERT_EQ(kConfigOk, store.CreateSubKey(1, Path(), L"Keep"));
    // An empty name is refused with kConfigKeyFailed, and the sibling key Keep survives.
    EXPECT_EQ(kConfigKeyFailed, store.RemoveSubKey(1, Path(), L""));
    EXPECT_TRUE(configtest::KeyExists(HKEY_CURRENT_USER, Path() + L"\\Keep"));

    // Values: a missing one fails; an empty path fails and touches nothing.
    EXPECT_EQ(kConfigKeyFailed, store.RemoveValue(1, Path(), L"Missing"));
    // RemoveValue also creates a missing key before it fails on the absent value.
    EXPECT_EQ(kConfigKeyFailed, store.RemoveValue(1, Path() + L"\\Created", L"Missing"));
    EXPECT_TRUE(configtest::KeyExists(HKEY_CURRENT_USER, Path() + L"\\Created"));
    const std::wstring rootValue = L"ZozadConfigTestRootValue";
    const DWORD one = 1;
    // This plants a value directly under the current user's root. An empty path is refused and the
    // value stays; the raw delete afterwards cleans it up.
    RawSet(HKEY_CURRENT_USER, L"", rootValue, REG_DWORD, &one, sizeof one);
    EXPECT_EQ(kConfigKeyFailed, store.RemoveValue(1, L"", rootValue));
    EXPECT_TRUE(RawGet(HKEY_CURRENT_USER, L"", rootValue).found);
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, nullptr, rootValue.c_str());
}

TEST_F(RegistryTest, RefusedKeyRemovalIsReported) {
    // Wine does not enforce a key's DACL, so the registry's refusal comes from
    // the deletion seam: the key stays, and the store must not report success.
    CConfigInfRegistry store(std::make_unique<CConfigInfFile>(kStoreRegistry));
    ASSERT_EQ(kConfigOk, store.CreateSubKey(1, Path(), L"Locked\\Child"));
    // Swap installs a deleter that always answers access denied and returns the previous one. It
    // is restored straight after the call, so the final removal in this test and every later test
    // use the normal deleter.
    const auto previous = RegistryKeyDeleterSeam().Swap(
        [](HKEY, const wchar_t*) -> LSTATUS { return ERROR_ACCESS_DENIED; });
    const ConfigResult refused = store.RemoveSubKey(1, Path(), L"Locked");
    RegistryKeyDeleterSeam().Swap(previous);
    EXPECT_EQ(kConfigKeyFailed, refused);
    EXPECT_TRUE(configtest::KeyExists(HKEY_CURRENT_USER, Path() + L"\\Locked\\Child"));
    EXPECT_EQ(kConfigOk, store.RemoveSubKey(1, Path(), L"Locked"));
    EXPECT_FALSE(configtest::KeyExists(HKEY_CURRENT_USER, Path() + L"\\Locked"));
}

// Root 5 is undefined. A read first logs an error line from the root conversion and then falls
// back to the machine root. The fixed path is not managed by a fixture, so the test deletes it at
// the end.
TEST(RegistryRoots, UndefinedRootReadsTheMachineRootAfterAnErrorLine) {
    const std::wstring path = L"Software\\ZozadConfigTest\\UndefinedRoot";
    const DWORD v = 31;
    RawSet(HKEY_LOCAL_MACHINE, path, L"V", REG_DWORD, &v, sizeof v);
    testutil::LogCapture log;
    CConfigInfRegistry store(std::make_unique<CConfigInfFile>(kStoreRegistry));
    int32_t read = 0;
    EXPECT_EQ(kConfigOk, store.GetIntValue(5, path, L"V", read));
    EXPECT_EQ(31, read);
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(L"Device::Config::`anonymous-namespace'::ConvertConfigInfRootKeyToHKEY",
              lines[0].tag);
    EXPECT_EQ(L"Invalid root key specified: 5, use local machine as the default", lines[0].message);
    EXPECT_EQ(0x81300001u, lines[0].levelWord);
    EXPECT_EQ(1, lines[0].component);
    configtest::DeleteKeyTree(HKEY_LOCAL_MACHINE, path);
}

TEST(DirectWriteRule, OnlyTheCurrentUserRootForAnOrdinaryProcess) {
    // Root 1 may be written directly by any process. Root 0 may not, because of this program's own
    // name.
    EXPECT_TRUE(registry::IsDirectWriteAllowed(1));
    EXPECT_FALSE(registry::IsDirectWriteAllowed(0));  // this test program is not privileged
}

namespace {

// A redirect store that records what reaches it and answers with its own code.
class RecordingRedirect : public CConfigInfFile {
  public:
    // Built with kStoreRegistry, the same as the store's default redirect in the other tests.
    RecordingRedirect() : CConfigInfFile(kStoreRegistry) {}
    // Each recorded call returns this value, so getting it back from the store shows the
    // redirect's answer was passed through unchanged.
    static constexpr ConfigResult kAnswer = 0x1234;
    struct Call {
        std::wstring op;
        int32_t root;
        std::wstring subKey, name;
    };
    // One entry per forwarded call, in order; tests clear it between operations. Only the
    // key-changing and write operations are overridden, so reads are never recorded.
    std::vector<Call> calls;

    ConfigResult CreateSubKey(int32_t r, const std::wstring& k, const std::wstring& n) override {
        return Record(L"CreateSubKey", r, k, n);
    }
    ConfigResult RemoveSubKey(int32_t r, const std::wstring& k, const std::wstring& n) override {
        return Record(L"RemoveSubKey", r, k, n);
    }
    ConfigResult RemoveValue(int32_t r, const std::wstring& k, const std::wstring& n) override {
        return Record(L"RemoveValue", r, k, n);
    }
    ConfigResult SetIntValue(int32_t r, const std::wstring& k, const std::wstring& n,
                             int32_t) override {
        return Record(L"SetIntValue", r, k, n);
    }
    ConfigResult SetStringValue(int32_t r, const std::wstring& k, const std::wstring& n,
                                const std::wstring&) override {
        return Record(L"SetStringValue", r, k, n);
    }
    ConfigResult SetBinaryValue(int32_t r, const std::wstring& k, const std::wstring& n,
                                const ByteList&) override {
        return Record(L"SetBinaryValue", r, k, n);
    }
    ConfigResult SetMultiStringValue(int32_t r, const std::wstring& k, const std::wstring& n,
                                     const StringList&) override {
        return Record(L"SetMultiStringValue", r, k, n);
    }

  private:
    ConfigResult Record(const wchar_t* op, int32_t r, const std::wstring& k,
                        const std::wstring& n) {
        calls.push_back({op, r, k, n});
        return kAnswer;
    }
};

}  // namespace

// For root 0, every mutating call goes to the redirect exactly once, with its root and path
// unchanged, and logs one redirect line tagged with the store method's own name. SetBoolValue and
// SetULongValue arrive as SetIntValue and are logged under that tag.
TEST_F(RegistryTest, MachineWritesOfAnOrdinaryProcessAreRedirected) {
    testutil::LogCapture log;
    auto recorder = std::make_unique<RecordingRedirect>();
    RecordingRedirect* seen = recorder.get();
    CConfigInfRegistry store(std::move(recorder));
    struct Op {
        const wchar_t* name;
        std::function<ConfigResult()> call;
    };
    const std::wstring& p = Path();
    const Op ops[] = {
        {L"CreateSubKey", [&] { return store.CreateSubKey(0, p, L"K"); }},
        {L"RemoveSubKey", [&] { return store.RemoveSubKey(0, p, L"K"); }},
        {L"RemoveValue", [&] { return store.RemoveValue(0, p, L"V"); }},
        {L"SetIntValue", [&] { return store.SetIntValue(0, p, L"V", 1); }},
        {L"SetStringValue", [&] { return store.SetStringValue(0, p, L"V", L"x"); }},
        {L"SetBinaryValue", [&] { return store.SetBinaryValue(0, p, L"V", {1}); }},
        {L"SetMultiStringValue", [&] { return store.SetMultiStringValue(0, p, L"V", {L"a"}); }},
        {L"SetIntValue", [&] { return store.SetBoolValue(0, p, L"V", true); }},
        {L"SetIntValue", [&] { return store.SetULongValue(0, p, L"V", 3u); }},
    };
    for (const Op& op : ops) {
        // Clearing the capture makes Lines()[0] this operation's redirect line.
        logging::interim::Clear();
        seen->calls.clear();
        EXPECT_EQ(RecordingRedirect::kAnswer, op.call()) << op.name;
        ASSERT_EQ(1u, seen->calls.size()) << op.name;
        EXPECT_EQ(op.name, seen->calls[0].op);
        EXPECT_EQ(0, seen->calls[0].root);
        EXPECT_EQ(p, seen->calls[0].subKey);
        const std::wstring tag = std::wstring(L"Device::Config::CConfigInfRegistry::") + op.name;
        const auto redirect = log.Messages(tag);
        ASSERT_EQ(1u, redirect.size()) << op.name;
        EXPECT_EQ(kRedirectLine, redirect[0]);
        EXPECT_EQ(3u, log.Lines()[0].levelWord);
        EXPECT_EQ(1, log.Lines()[0].component);
    }
    // Nothing may have reached the machine root, since every write went to the recorder.
    EXPECT_FALSE(configtest::KeyExists(HKEY_LOCAL_MACHINE, Path()));

    // The current user's root is written directly.
    logging::interim::Clear();
    seen->calls.clear();
    // A root-1 write goes direct: no redirect call, the value is in the registry and no redirect
    // line is logged.
    EXPECT_EQ(kConfigOk, store.SetIntValue(1, Path(), L"V", 4));
    EXPECT_TRUE(seen->calls.empty());
    EXPECT_TRUE(RawGet(HKEY_CURRENT_USER, Path(), L"V").found);
    EXPECT_TRUE(log.Messages(L"Device::Config::CConfigInfRegistry::SetIntValue").empty());
}

TEST_F(RegistryTest, RedirectWithoutTheVaultServiceFails) {
    // The store's own redirect store is the vault service's; with no service
    // in this prefix its answer is a failure, passed back unchanged.
    CConfigInfRegistry store(std::make_unique<CConfigInfFile>(kStoreRegistry));
    EXPECT_EQ(kRedirectResult, store.SetIntValue(0, Path(), L"V", 1));
    EXPECT_FALSE(configtest::KeyExists(HKEY_LOCAL_MACHINE, Path()));
}

// An undefined root on a write is redirected with root 5 left as it is, and the logged line names
// Undefined_Config_Inf_Root_Key. Reads, by contrast, fall back to the machine root.
TEST(RegistryRoots, UndefinedRootIsRedirectedUnchanged) {
    testutil::LogCapture log;
    auto recorder = std::make_unique<RecordingRedirect>();
    RecordingRedirect* seen = recorder.get();
    CConfigInfRegistry store(std::move(recorder));
    EXPECT_EQ(RecordingRedirect::kAnswer, store.SetIntValue(5, L"A\\B", L"Name", 9));
    ASSERT_EQ(1u, seen->calls.size());
    EXPECT_EQ(5, seen->calls[0].root);
    EXPECT_EQ(L"A\\B", seen->calls[0].subKey);
    EXPECT_EQ(L"Name", seen->calls[0].name);
    const auto lines = log.Messages(L"Device::Config::CConfigInfRegistry::SetIntValue");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(
        L"You can only write to HKEY_CURRENT_USER, Can not write to "
        L"Undefined_Config_Inf_Root_KeyRedirect the call to VESKAcess. The data is "
        L"persisted.",
        lines[0]);
}

// Run only inside a copy of this program with a privileged name.
TEST(ChildProcess, DISABLED_MachineWritesGoDirect) {
    // The parent passes the key path. This test is disabled, so it runs only when the child is
    // started with a filter naming it.
    const std::wstring path = configtest::Env(L"ZOZAD_TEST_KEY");
    ASSERT_FALSE(path.empty());
    testutil::LogCapture log;
    // The child's executable name is what makes direct machine writes allowed here.
    EXPECT_TRUE(registry::IsDirectWriteAllowed(0));
    CheckRoundTrips(0, path);
    // No line may mention a redirect, which shows that every write went straight to the registry.
    for (const auto& line : log.Lines())
        EXPECT_EQ(std::wstring::npos, line.message.find(L"Redirect the call")) << line.message;
}

TEST_F(RegistryTest, PrivilegedProcessesWriteTheMachineRootDirectly) {
    configtest::ScratchDir dir;
    // Each copy of the program runs under one of the privileged names; the first is expected to
    // match despite its mixed case.
    for (const wchar_t* name : {L"LsAsS.eXe", L"VESKAccess.exe"}) {
        configtest::ChildProcess child(dir.Path(), name,
                                       L"ChildProcess.DISABLED_MachineWritesGoDirect",
                                       {{L"ZOZAD_TEST_KEY", Path()}});
        ASSERT_TRUE(child.Started()) << name;
        EXPECT_EQ(0u, child.Wait()) << name;
        // "Str" remains because CheckRoundTrips removes only Child and Two. The tree is deleted
        // after each run so the next child starts from an empty key.
        EXPECT_TRUE(RawGet(HKEY_LOCAL_MACHINE, Path(), L"Str").found) << name;
        configtest::DeleteKeyTree(HKEY_LOCAL_MACHINE, Path());
    }
}
