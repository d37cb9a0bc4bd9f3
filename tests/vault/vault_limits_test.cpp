// The limits the service keeps whatever a client sends: the registry's name
// and depth limits, data and list sizes, the stores' quota, trees of any
// depth freed without recursion, and client text made safe for log lines.
#include "common/temp_dir.h"
#include "core/vault_results.h"
#include "log_text.h"
#include "request_handler.h"
#include "vault_store.h"
#include "vault_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Device::Config;
using veskaccess::CheckLimits;
using veskaccess::VaultRecord;
using veskaccess::VaultTree;

std::wstring Levels(size_t n, const std::wstring& name = L"k") {
    std::wstring path;
    for (size_t i = 0; i < n; ++i) path += (i ? L"\\" : L"") + name;
    return path;
}

TEST(VaultLimits, RequestsBeyondTheRegistryLimitsAreRefusedWithTheirOwnCodes) {
    const std::wstring longest(255, L'k');
    const std::wstring valueName(16383, L'v');
    const std::wstring hugeName(20000, L'v');
    const std::wstring bigText(512 * 1024, L't');
    const StringList longList(16385, L"");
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
        {"20,000-character value name", L"A", &hugeName, nullptr, 0, nullptr,
         vesk::kVaultValueNameTooLong},
        {"1 MiB of data", L"A", &valueName, nullptr, 1u << 20, nullptr, 0},
        {"1 MiB + 1 of data", L"A", &valueName, nullptr, (1u << 20) + 1, nullptr,
         vesk::kVaultValueTooLarge},
        {"text of 1 MiB with its terminator", L"A", &valueName, &bigText, 0, nullptr,
         vesk::kVaultValueTooLarge},
        {"16,385 list elements", L"A", &valueName, nullptr, 0, &longList, vesk::kVaultListTooLong},
        {"list of 1.2 MiB", L"A", &valueName, nullptr, 0, &bigList, vesk::kVaultValueTooLarge},
    };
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
        EXPECT_EQ(tree.EntryCount(), 200000u);
        VaultRecord remove = create;
        remove.op = VaultRecord::kRemoveKey;
        remove.path = L"k";
        EXPECT_TRUE(tree.Apply(remove));
        EXPECT_EQ(tree.EntryCount(), 0u);
        EXPECT_EQ(tree.UsageBytes(), 0u);
        tree.Apply(create);
        tree = VaultTree();  // replaced
        tree.Apply(create);
    }  // and destroyed
}

TEST(VaultLimits, StoreRefusesGrowthBeyondItsQuotaButNotChangesWithin) {
    testutil::TempDir dir;
    veskaccess::CVaultStore store(1, dir.path() + L"q.jnl", 64 * 1024);
    ASSERT_TRUE(store.Open());
    const ByteList chunk(16 * 1024, 7);
    int stored = 0;
    ConfigResult r = kConfigOk;
    for (; stored < 10 &&
           (r = store.SetBinaryValue(1, L"K", std::to_wstring(stored), chunk)) == kConfigOk;
         ++stored) {
    }
    EXPECT_EQ(stored, 3);  // 3 x (16 KiB + names and overhead) fit in 64 KiB, 4 do not
    EXPECT_EQ(static_cast<int32_t>(r), vesk::kVaultQuotaExceeded);
    ByteList v;
    EXPECT_EQ(store.GetBinaryValue(1, L"K", L"3", v), kConfigValueMissing);
    // Overwriting with as much or less is allowed, and room freed is usable again.
    EXPECT_EQ(store.SetBinaryValue(1, L"K", L"0", chunk), kConfigOk);
    EXPECT_EQ(store.SetBinaryValue(1, L"K", L"1", ByteList(10, 1)), kConfigOk);
    EXPECT_EQ(store.SetBinaryValue(1, L"K", L"3", chunk), kConfigOk);
    EXPECT_EQ(static_cast<int32_t>(store.SetBinaryValue(1, L"K", L"4", chunk)),
              vesk::kVaultQuotaExceeded);
    EXPECT_EQ(store.RemoveSubKey(1, L"", L"K"), kConfigOk);
    EXPECT_EQ(store.SetBinaryValue(1, L"K", L"4", chunk), kConfigOk);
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
    const std::wstring cut = veskaccess::ForLog(std::wstring(5000, L'a'), 10);
    EXPECT_EQ(cut, L"aaaaaaaaaa...(5000 characters)");
}

}  // namespace
