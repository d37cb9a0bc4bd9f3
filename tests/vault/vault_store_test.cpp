/*
 * These tests exercise CVaultStore, a store for typed values under registry-like keys, backed by a
 * journal file. Each test gets a new temporary directory, and the fixture opens store number 1 on
 * VESKStore1.jnl inside it. Tests often let a store go out of scope and open a new one on the same
 * file, so they check what the journal kept as well as what one instance holds. They cover typed
 * round trips, listing and removing keys, reopening, a torn final frame, and a file whose contents
 * the store cannot read.
 */
#include "vault_store.h"

#include "common/log_capture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

using namespace Device::Config;
using veskaccess::CVaultStore;

constexpr int32_t kLM = HKEY_LOCAL_MACHINE_ROOT;
constexpr int32_t kCU = HKEY_CURRENT_USER_ROOT;

class VaultStoreTest : public ::testing::Test {
  protected:
    // The open is checked with EXPECT, so a failed open is reported but the store is still
    // returned and used.
    std::unique_ptr<CVaultStore> OpenStore() {
        auto s = std::make_unique<CVaultStore>(1, journal());
        EXPECT_TRUE(s->Open());
        return s;
    }
    std::wstring journal() const { return dir_.path() + L"VESKStore1.jnl"; }
    // Copies each wide character into a char, giving the journal path in the form the std::fstream
    // calls take here.
    std::string narrow(const std::wstring& w) const { return std::string(w.begin(), w.end()); }
    testutil::TempDir dir_;
};

TEST_F(VaultStoreTest, TypedValuesRoundTripAndKeepTheirType) {
    auto s = OpenStore();
    // The store reports the number it was constructed with.
    EXPECT_EQ(s->GetConfigInfType(), 1);
    EXPECT_EQ(s->SetIntValue(kLM, L"A\\B", L"Int", -7), kConfigOk);
    EXPECT_EQ(s->SetStringValue(kLM, L"A\\B", L"Str", L"text"), kConfigOk);
    EXPECT_EQ(s->SetBinaryValue(kLM, L"A\\B", L"Bin", ByteList{1, 0, 255}), kConfigOk);
    EXPECT_EQ(s->SetMultiStringValue(kLM, L"A\\B", L"Multi", StringList{L"x", L"", L"y"}),
              kConfigOk);

    int32_t i = 0;
    std::wstring str;
    ByteList bin;
    StringList multi;
    EXPECT_EQ(s->GetIntValue(kLM, L"a\\b", L"INT", i), kConfigOk);  // names ignore case
    EXPECT_EQ(i, -7);
    EXPECT_EQ(s->GetStringValue(kLM, L"A\\B", L"Str", str), kConfigOk);
    EXPECT_EQ(str, L"text");
    EXPECT_EQ(s->GetBinaryValue(kLM, L"A\\B", L"Bin", bin), kConfigOk);
    EXPECT_EQ(bin, (ByteList{1, 0, 255}));
    EXPECT_EQ(s->GetMultiStringValue(kLM, L"A\\B", L"Multi", multi), kConfigOk);
    EXPECT_EQ(multi, (StringList{L"x", L"", L"y"}));

    // A value read as another type, a missing value and the other root fail
    // and leave the output alone.
    i = 42;
    // Reading a string as an int gives the same result as a missing value.
    EXPECT_EQ(s->GetIntValue(kLM, L"A\\B", L"Str", i), kConfigValueMissing);
    EXPECT_EQ(s->GetIntValue(kLM, L"A\\B", L"Nope", i), kConfigValueMissing);
    // The two roots are kept apart: a value under the machine root is not found under the
    // current-user root.
    EXPECT_EQ(s->GetIntValue(kCU, L"A\\B", L"Int", i), kConfigValueMissing);
    EXPECT_EQ(i, 42);
    bool b = false;
    EXPECT_EQ(s->SetIntValue(kLM, L"A", L"Flag", 2), kConfigOk);
    // A stored int of 2 reads back as true, so a bool read does not need exactly 1.
    EXPECT_EQ(s->GetBoolValue(kLM, L"A", L"Flag", b), kConfigOk);
    EXPECT_TRUE(b);
}

TEST_F(VaultStoreTest, KeysListAndRemoveLikeTheRegistry) {
    auto s = OpenStore();
    EXPECT_EQ(s->CreateSubKey(kLM, L"Root", L"Child1"), kConfigOk);
    // Setting a value creates the missing keys Child2 and Deep on the way.
    EXPECT_EQ(s->SetIntValue(kLM, L"Root\\Child2\\Deep", L"V", 1), kConfigOk);
    EXPECT_EQ(s->SetIntValue(kLM, L"Root", L"Top", 1), kConfigOk);
    EXPECT_TRUE(s->IsSubKeyExisted(kLM, L"Root\\Child2\\Deep"));
    EXPECT_TRUE(s->IsSubKeyExisted(kLM, L"root\\CHILD1"));
    EXPECT_FALSE(s->IsSubKeyExisted(kLM, L"Root\\Child3"));
    EXPECT_FALSE(s->IsSubKeyExisted(kCU, L"Root"));

    // Starting with a stale entry shows that listing replaces the output rather than appending to
    // it.
    StringList names{L"stale"};
    EXPECT_EQ(s->GetSubKeyList(kLM, L"Root", names), kConfigOk);
    EXPECT_EQ(names, (StringList{L"Child1", L"Child2"}));
    EXPECT_EQ(s->GetSubValueNameList(kLM, L"Root", names), kConfigOk);
    EXPECT_EQ(names, (StringList{L"Top"}));
    // A failed listing clears the output rather than leaving the last result in it.
    EXPECT_EQ(s->GetSubKeyList(kLM, L"Missing", names), kConfigListFailed);
    EXPECT_TRUE(names.empty());

    EXPECT_EQ(s->RemoveValue(kLM, L"Root", L"Top"), kConfigOk);
    // A missing value is an error to remove, while removing a missing subkey succeeds.
    EXPECT_EQ(s->RemoveValue(kLM, L"Root", L"Top"), kConfigKeyFailed);
    EXPECT_EQ(s->RemoveSubKey(kLM, L"Root", L"Child2"), kConfigOk);  // with everything below
    EXPECT_FALSE(s->IsSubKeyExisted(kLM, L"Root\\Child2\\Deep"));
    EXPECT_EQ(s->RemoveSubKey(kLM, L"Root", L"Child2"), kConfigOk);   // absent: still fine
    EXPECT_EQ(s->RemoveSubKey(kLM, L"Root", L""), kConfigKeyFailed);  // would be Root itself
    EXPECT_TRUE(s->IsSubKeyExisted(kLM, L"Root\\Child1"));
}

TEST_F(VaultStoreTest, ChangesSurviveReopening) {
    {
        auto s = OpenStore();
        ASSERT_EQ(s->SetIntValue(kLM, L"K", L"Kept", 1), kConfigOk);
        ASSERT_EQ(s->SetIntValue(kLM, L"K", L"Overwritten", 1), kConfigOk);
        ASSERT_EQ(s->SetIntValue(kLM, L"K", L"Overwritten", 2), kConfigOk);
        ASSERT_EQ(s->SetStringValue(kCU, L"K", L"Removed", L"x"), kConfigOk);
        ASSERT_EQ(s->RemoveValue(kCU, L"K", L"Removed"), kConfigOk);
        ASSERT_EQ(s->CreateSubKey(kLM, L"K", L"EmptyKey"), kConfigOk);
    }
    // In both rounds the overwrite, the removal and the empty key must all read back as they were
    // last left.
    for (int round = 0; round < 2; ++round) {  // the second open reads the compacted file
        auto s = OpenStore();
        int32_t v = 0;
        EXPECT_EQ(s->GetIntValue(kLM, L"K", L"Kept", v), kConfigOk);
        EXPECT_EQ(v, 1);
        EXPECT_EQ(s->GetIntValue(kLM, L"K", L"Overwritten", v), kConfigOk);
        EXPECT_EQ(v, 2);
        std::wstring text;
        EXPECT_EQ(s->GetStringValue(kCU, L"K", L"Removed", text), kConfigValueMissing);
        EXPECT_TRUE(s->IsSubKeyExisted(kLM, L"K\\EmptyKey"));
    }
}

TEST_F(VaultStoreTest, DamagedTailIsDroppedAndLaterWritesStillPersist) {
    {
        auto s = OpenStore();
        ASSERT_EQ(s->SetIntValue(kLM, L"K", L"A", 1), kConfigOk);
        ASSERT_EQ(s->SetIntValue(kLM, L"K", L"B", 2), kConfigOk);
    }
    {
        // A write cut off by a crash: a frame that announces more than is there.
        std::ofstream f(narrow(journal()), std::ios::binary | std::ios::app);
        // These bytes are appended after the two valid frames and end the file in the middle of a
        // frame.
        const char torn[] = {40, 0, 0, 0, 1, 2, 3, 4, 3, 0};
        f.write(torn, sizeof torn);
    }
    // The capture records log lines from here on, so only the second and third opens are counted.
    testutil::LogCapture log;
    {
        auto s = OpenStore();
        int32_t v = 0;
        EXPECT_EQ(s->GetIntValue(kLM, L"K", L"B", v), kConfigOk);
        EXPECT_EQ(v, 2);
        // This write must land after the dropped bytes so that the next open reads it, as checked
        // at the end.
        ASSERT_EQ(s->SetIntValue(kLM, L"K", L"C", 3), kConfigOk);
    }
    // The damaged file logs one extra line at open, and the later open of the repaired file adds
    // none.
    EXPECT_EQ(log.Messages(L"CVaultStore::Open").size(), 2u);  // the damage line and the open line
    auto s = OpenStore();
    int32_t v = 0;
    EXPECT_EQ(s->GetIntValue(kLM, L"K", L"C", v), kConfigOk);
    EXPECT_EQ(v, 3);
}

TEST_F(VaultStoreTest, ForeignFileIsSetAsideNotOverwritten) {
    {
        std::ofstream f(narrow(journal()), std::ios::binary);
        // The text is not a journal, so Open has to decide what to do with an unreadable file.
        f << "some other program's data";
    }
    auto s = OpenStore();
    StringList names;
    // An empty path lists the root's subkeys. The store starts out empty instead of failing.
    EXPECT_EQ(s->GetSubKeyList(kLM, L"", names), kConfigOk);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(s->SetIntValue(kLM, L"K", L"A", 1), kConfigOk);
    // The unreadable file is kept unchanged next to the new journal, under the same name with
    // ".corrupt" added.
    std::ifstream aside(narrow(journal() + L".corrupt"), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(aside)), {});
    EXPECT_EQ(content, "some other program's data");
}

}  // namespace
