// The service's store of the machine-wide registry, on the real registry.
#include "vault_service/machine_store.h"

#include "core/vault_results.h"
#include "platform/unique_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace Device::Config;

const std::wstring kListKey = L"SOFTWARE\\Halvern\\Pellmark\\UnitTest\\MachineStoreLists";

class MachineStoreLists : public ::testing::Test {
  protected:
    void SetUp() override { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kListKey.c_str()); }
    void TearDown() override { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kListKey.c_str()); }
    // `count` values (or keys) named by their number, padded to `length`.
    static void Fill(const std::wstring& key, bool keys, int count, size_t length) {
        platform::UniqueRegKey parent;
        ASSERT_EQ(
            ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, parent.put(), nullptr),
            ERROR_SUCCESS);
        for (int i = 0; i < count; ++i) {
            std::wstring name = std::to_wstring(i);
            name.resize(std::max(length, name.size()), L'n');
            if (keys) {
                platform::UniqueRegKey child;
                ASSERT_EQ(::RegCreateKeyExW(parent.get(), name.c_str(), 0, nullptr, 0,
                                            KEY_ALL_ACCESS, nullptr, child.put(), nullptr),
                          ERROR_SUCCESS);
            } else {
                const DWORD v = 1;
                ASSERT_EQ(::RegSetValueExW(parent.get(), name.c_str(), 0, REG_DWORD,
                                           reinterpret_cast<const BYTE*>(&v), sizeof v),
                          ERROR_SUCCESS);
            }
        }
    }
    veskaccess::CMachineRegistryStore store_;
};

// A long list of short names, with one name of the longest kind, is answered:
// count times the longest name passes the reply limit, the names themselves
// do not. Names that really pass it are refused with their own code.
TEST_F(MachineStoreLists, ListsAreRefusedOnlyWhenTheirNamesPassTheReplyLimit) {
    const std::wstring shortNames = kListKey + L"\\Short";
    const std::wstring longNames = kListKey + L"\\Long";
    for (const bool keys : {false, true}) {
        SCOPED_TRACE(keys ? "keys" : "values");
        Fill(shortNames, keys, 20000, 0);
        Fill(shortNames, keys, 1, 255);
        StringList names;
        const ConfigResult r = keys ? store_.GetSubKeyList(0, shortNames, names)
                                    : store_.GetSubValueNameList(0, shortNames, names);
        EXPECT_EQ(r, kConfigOk);
        EXPECT_EQ(names.size(), 20001u);
    }
    // 16,500 names of 255 characters take more than 8 MiB as a reply.
    Fill(longNames, false, 16500, 255);
    StringList names{L"stale"};
    EXPECT_EQ(static_cast<int32_t>(store_.GetSubValueNameList(0, longNames, names)),
              vesk::kVaultReplyTooLarge);
}

}  // namespace
