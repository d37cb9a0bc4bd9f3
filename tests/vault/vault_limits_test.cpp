// The limits the service keeps whatever a client sends: the registry's name
// and depth limits, data and list sizes, trees of any depth freed without
// recursion, and client text made safe for log lines. (The stores' quota is
// tested with the journal-backed store.)
#include "core/vault_results.h"
#include "vault/log_text.h"
#include "vault/request_checks.h"
#include "vault/vault_changes.h"
#include "vault/vault_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Device::Config;
using veskaccess::CheckLimits;
using veskaccess::VaultRecord;
using veskaccess::VaultTree;

// Joins n copies of name with single backslashes. Levels(3) is "k\\k\\k", with depth 3 and no
// empty runs.
std::wstring Levels(size_t n, const std::wstring& name = L"k") {
    std::wstring path;
    for (size_t i = 0; i < n; ++i) path += (i ? L"\\" : L"") + name;
    return path;
}

TEST(VaultLimits, RequestsBeyondTheRegistryLimitsAreRefusedWithTheirOwnCodes) {
    const std::wstring longest(255, L'k');
    const std::wstring valueName(16383, L'v');
    const std::wstring pastName(16384, L'v');
    const std::wstring hugeName(20000, L'v');
    // 524,287 characters plus their terminator make 524,288 wide characters of 2 bytes each, which
    // is exactly 1 MiB, the largest text that passes.
    const std::wstring fullText(512 * 1024 - 1, L't');
    // 16,384 elements is the list limit, and even empty elements count toward it.
    const StringList fullList(16384, L"");
    // One character more than fullText, so with its terminator the text is 1 MiB + 2 bytes.
    const std::wstring bigText(512 * 1024, L't');
    const StringList longList(16385, L"");
    // Two elements of 307,200 characters are 1,228,800 bytes before terminators. That is past 1
    // MiB while the element count stays far under its limit, so the size limit and not the count
    // refuses it.
    const StringList bigList(2, std::wstring(300 * 1024, L'x'));
    const struct {
        const char* what;
        std::wstring path;
        const std::wstring* name;
        const std::wstring* text;
        size_t data;
        const StringList* list;
        int32_t expected;
    } cases[] = {
        {"512 levels", Levels(512), nullptr, nullptr, 0, nullptr, 0},
        {"513 levels", Levels(513), nullptr, nullptr, 0, nullptr, vesk::kVaultKeyTooDeep},
        {"20,000 levels", Levels(20000), nullptr, nullptr, 0, nullptr, vesk::kVaultKeyTooDeep},
        {"empty components do not count", L"a\\\\\\b\\", nullptr, nullptr, 0, nullptr, 0},
        {"255-character key", L"A\\" + longest, nullptr, nullptr, 0, nullptr, 0},
        {"256-character key", L"A\\" + longest + L"k\\B", nullptr, nullptr, 0, nullptr,
         vesk::kVaultKeyNameTooLong},
        {"300-character key", std::wstring(300, L'k'), nullptr, nullptr, 0, nullptr,
         vesk::kVaultKeyNameTooLong},
        {"16,383-character value name", L"A", &valueName, nullptr, 0, nullptr, 0},
        {"16,384-character value name", L"A", &pastName, nullptr, 0, nullptr,
         vesk::kVaultValueNameTooLong},
        {"20,000-character value name", L"A", &hugeName, nullptr, 0, nullptr,
         vesk::kVaultValueNameTooLong},
        {"1 MiB of data", L"A", &valueName, nullptr, 1u << 20, nullptr, 0},
        {"1 MiB + 1 of data", L"A", &valueName, nullptr, (1u << 20) + 1, nullptr,
         vesk::kVaultValueTooLarge},
        {"text of 1 MiB with its terminator", L"A", &valueName, &fullText, 0, nullptr, 0},
        {"text of 1 MiB + 2 with its terminator", L"A", &valueName, &bigText, 0, nullptr,
         vesk::kVaultValueTooLarge},
        {"16,384 list elements", L"A", &valueName, nullptr, 0, &fullList, 0},
        {"16,385 list elements", L"A", &valueName, nullptr, 0, &longList, vesk::kVaultListTooLong},
        {"list of 1.2 MiB", L"A", &valueName, nullptr, 0, &bigList, vesk::kVaultValueTooLarge},
    };
    // CheckLimits returns 0 when every limit holds. Otherwise it returns the code of the limit
    // that was broken, as each expected value shows. The 256-character case puts the long
    // component between two short ones, so more than the last component is measured.
    for (const auto& c : cases)
        EXPECT_EQ(CheckLimits(c.path, c.name, c.text, c.data, c.list), c.expected) << c.what;
}

// A tree far deeper than any request may build (an old journal can hold one)
// is removed and freed; nested destructors would overflow the stack here.
TEST(VaultLimits, DeepTreesAreRemovedAndFreedWithoutRecursion) {
    const std::wstring deep = Levels(200000);
    {
        VaultTree tree;
        VaultRecord create;
        create.op = VaultRecord::kCreateKey;
        create.root = 1;
        create.path = deep;
        tree.Apply(create);
        // One create of a 200,000-level path makes a key for every level, so each intermediate key
        // counts as an entry.
        EXPECT_EQ(tree.EntryCount(), 200000u);
        VaultRecord remove = create;
        remove.op = VaultRecord::kRemoveKey;
        // Removing only the top key "k" must take every level below it.
        remove.path = L"k";
        EXPECT_TRUE(tree.Apply(remove));
        EXPECT_EQ(tree.EntryCount(), 0u);
        // With the whole tree gone, the usage returns to 0, which shows that no level's bytes were
        // left counted.
        EXPECT_EQ(tree.UsageBytes(), 0u);
        // The deep tree is built again and then dropped by assignment; the third copy is dropped
        // by the destructor at the end of the scope. Both paths free all 200,000 levels.
        tree.Apply(create);
        tree = VaultTree();  // replaced
        tree.Apply(create);
    }  // and destroyed
}

TEST(VaultLimits, ClientTextCannotBreakALogLine) {
    const struct {
        std::wstring in;
        std::wstring out;
    } cases[] = {
        {L"SOFTWARE\\Halvern\\Pellmark", L"SOFTWARE\\Halvern\\Pellmark"},
        {L"a\r\n2026-01-01 forged", L"a\\r\\n2026-01-01 forged"},
        {L"tab\there", L"tab\\there"},
        {std::wstring(L"nul\0x", 5), L"nul\\x00x"},
        {L"\x1b[2J\x7f\x85", L"\\x1B[2J\\x7F\\x85"},
        {L"line\x2028para\x2029", L"line\\u2028para\\u2029"},
        {L"Gr\xfc\xdf", L"Gr\xfc\xdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(veskaccess::ForLog(c.in), c.out);
    // The second argument keeps that many characters. It then appends "..." and the full length of
    // the input in characters.
    const std::wstring cut = veskaccess::ForLog(std::wstring(5000, L'a'), 10);
    EXPECT_EQ(cut, L"aaaaaaaaaa...(5000 characters)");
}

// A user's part of the current-user root is weighed on its own, through
// every kind of change: the numbers kept as changes come in equal those of a
// tree rebuilt from its entries.
TEST(VaultQuotas, UsageBelowEachTopKeyFollowsEveryChange) {
    // Root 7 stands for the current-user root here. Its top keys are the users, and UsageBelow
    // weighs one of them, whatever its case.
    VaultTree tree;
    auto set = [&](const std::wstring& path, const std::wstring& name, size_t bytes) {
        VaultRecord r;
        r.op = VaultRecord::kSetValue;
        r.root = 7;
        r.path = path;
        r.name = name;
        r.value.type = veskaccess::VaultValue::kBinary;
        r.value.bytes.assign(bytes, 1);
        tree.Apply(r);
    };
    auto remove = [&](VaultRecord::Op op, const std::wstring& path, const std::wstring& name) {
        VaultRecord r;
        r.op = op;
        r.root = 7;
        r.path = path;
        r.name = name;
        tree.Apply(r);
    };
    set(L"Alice\\A\\B", L"v", 100);
    set(L"alice\\A", L"w", 50);
    set(L"Alice\\A\\B", L"V", 10);  // overwrite, other spelling
    set(L"Bob", L"v", 1000);
    set(L"Bob\\X\\Y\\Z", L"v", 5);
    // The value is removed through an upper-case spelling of the user, and the test expects
    // Alice's usage to shrink just as for an exact spelling.
    remove(VaultRecord::kRemoveValue, L"ALICE\\A", L"w");
    // Removing Bob\X\Y also takes Z and its value, but Bob\X stays, so Bob keeps a share for that
    // key.
    remove(VaultRecord::kRemoveKey, L"Bob\\X\\Y", L"");
    set(L"Carol", L"v", 1);
    // Carol's only key is removed, so her usage must fall back to 0, as checked below.
    remove(VaultRecord::kRemoveKey, L"Carol", L"");
    set(L"", L"onTheRoot", 3);

    // Replaying the Snapshot records into a fresh tree gives the usage computed from scratch. The
    // incremental numbers must equal it.
    VaultTree rebuilt;
    for (const auto& r : tree.Snapshot()) rebuilt.Apply(r);
    // "bob" checks that the lookup ignores case, and "Nobody" checks a user that never existed.
    for (const wchar_t* user : {L"Alice", L"bob", L"Carol", L"Nobody"}) {
        EXPECT_EQ(tree.UsageBelow(7, user), rebuilt.UsageBelow(7, user)) << user;
    }
    // Alice holds a 10-byte value, and her usage is more than 10, so names and keys are weighed as
    // well as data.
    EXPECT_GT(tree.UsageBelow(7, L"Alice"), 10u);
    EXPECT_EQ(tree.UsageBelow(7, L"Carol"), 0u);
    // Only the top keys are summed. The value "onTheRoot", which sits on the root itself, belongs
    // to no user, and Carol has been removed.
    EXPECT_EQ(tree.UsageOfKeysUnder(7), tree.UsageBelow(7, L"Alice") + tree.UsageBelow(7, L"Bob"));
    EXPECT_EQ(tree.UsageOfKeysUnder(7), rebuilt.UsageOfKeysUnder(7));
}

// A list reply is measured before it is built: at the limit it is listed,
// past it refused with its own code.
TEST(VaultQuotas, ListRepliesPastTheirLimitAreRefusedBeforeTheyAreBuilt) {
    VaultTree tree;
    // Each 250-character name plus its terminator, at 2 bytes per character, is 502 bytes. fits is
    // the number of such names that the reply limit holds.
    const size_t perName = 2 * (250 + 1);
    const size_t fits = vesk::kVaultMaxListReplyBytes / perName;
    for (size_t i = 0; i < fits; ++i) {
        std::wstring name = std::to_wstring(i);
        name.resize(250, L'n');
        VaultRecord key;
        key.op = VaultRecord::kCreateKey;
        key.root = 1;
        // Each name is used both as a subkey and as a value name, so both list replies reach the
        // limit together.
        key.path = L"Many\\" + name;
        tree.Apply(key);
        VaultRecord value;
        value.op = VaultRecord::kSetValue;
        value.root = 1;
        value.path = L"Many";
        value.name = name;
        tree.Apply(value);
    }
    StringList names;
    EXPECT_EQ(veskaccess::ListSubKeys(tree, 1, L"Many", names), kConfigOk);
    EXPECT_EQ(names.size(), fits);
    EXPECT_EQ(veskaccess::ListValueNames(tree, 1, L"Many", names), kConfigOk);
    // One more name of 250 x characters, added as a key and as a value, takes both lists one entry
    // past the limit.
    VaultRecord more;
    more.op = VaultRecord::kCreateKey;
    more.root = 1;
    more.path = L"Many\\" + std::wstring(250, L'x');
    tree.Apply(more);
    more.op = VaultRecord::kSetValue;
    more.path = L"Many";
    more.name = std::wstring(250, L'x');
    tree.Apply(more);
    EXPECT_EQ(static_cast<int32_t>(veskaccess::ListSubKeys(tree, 1, L"Many", names)),
              vesk::kVaultReplyTooLarge);
    // names still held the last listing and is empty after the refusal, so a refused list leaves
    // nothing in the output.
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(static_cast<int32_t>(veskaccess::ListValueNames(tree, 1, L"Many", names)),
              vesk::kVaultReplyTooLarge);
}

}  // namespace
