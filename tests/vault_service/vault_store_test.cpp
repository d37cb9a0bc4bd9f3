#include "vault_service/vault_store.h"

#include "vault/journal_format.h"
#include "vault/request_handler.h"

#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "core/vault_results.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Device::Config;
using veskaccess::CVaultStore;

constexpr int32_t kLM = HKEY_LOCAL_MACHINE_ROOT;
constexpr int32_t kCU = HKEY_CURRENT_USER_ROOT;

class VaultStoreTest : public ::testing::Test {
  protected:
    std::unique_ptr<CVaultStore> OpenStore() {
        auto s = std::make_unique<CVaultStore>(1, journal());
        EXPECT_TRUE(s->Open());
        return s;
    }
    std::wstring journal() const { return dir_.path() + L"VESKStore1.jnl"; }
    std::string narrow(const std::wstring& w) const { return std::string(w.begin(), w.end()); }
    testutil::TempDir dir_;
};

TEST_F(VaultStoreTest, TypedValuesRoundTripAndKeepTheirType) {
    auto s = OpenStore();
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
    EXPECT_EQ(s->GetIntValue(kLM, L"A\\B", L"Str", i), kConfigValueMissing);
    EXPECT_EQ(s->GetIntValue(kLM, L"A\\B", L"Nope", i), kConfigValueMissing);
    EXPECT_EQ(s->GetIntValue(kCU, L"A\\B", L"Int", i), kConfigValueMissing);
    EXPECT_EQ(i, 42);
    bool b = false;
    EXPECT_EQ(s->SetIntValue(kLM, L"A", L"Flag", 2), kConfigOk);
    EXPECT_EQ(s->GetBoolValue(kLM, L"A", L"Flag", b), kConfigOk);
    EXPECT_TRUE(b);
}

TEST_F(VaultStoreTest, KeysListAndRemoveLikeTheRegistry) {
    auto s = OpenStore();
    EXPECT_EQ(s->CreateSubKey(kLM, L"Root", L"Child1"), kConfigOk);
    EXPECT_EQ(s->SetIntValue(kLM, L"Root\\Child2\\Deep", L"V", 1), kConfigOk);
    EXPECT_EQ(s->SetIntValue(kLM, L"Root", L"Top", 1), kConfigOk);
    EXPECT_TRUE(s->IsSubKeyExisted(kLM, L"Root\\Child2\\Deep"));
    EXPECT_TRUE(s->IsSubKeyExisted(kLM, L"root\\CHILD1"));
    EXPECT_FALSE(s->IsSubKeyExisted(kLM, L"Root\\Child3"));
    EXPECT_FALSE(s->IsSubKeyExisted(kCU, L"Root"));

    StringList names{L"stale"};
    EXPECT_EQ(s->GetSubKeyList(kLM, L"Root", names), kConfigOk);
    EXPECT_EQ(names, (StringList{L"Child1", L"Child2"}));
    EXPECT_EQ(s->GetSubValueNameList(kLM, L"Root", names), kConfigOk);
    EXPECT_EQ(names, (StringList{L"Top"}));
    EXPECT_EQ(s->GetSubKeyList(kLM, L"Missing", names), kConfigListFailed);
    EXPECT_TRUE(names.empty());

    EXPECT_EQ(s->RemoveValue(kLM, L"Root", L"Top"), kConfigOk);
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
        const char torn[] = {40, 0, 0, 0, 1, 2, 3, 4, 3, 0};
        f.write(torn, sizeof torn);
    }
    testutil::LogCapture log;
    {
        auto s = OpenStore();
        int32_t v = 0;
        EXPECT_EQ(s->GetIntValue(kLM, L"K", L"B", v), kConfigOk);
        EXPECT_EQ(v, 2);
        ASSERT_EQ(s->SetIntValue(kLM, L"K", L"C", 3), kConfigOk);
    }
    EXPECT_EQ(log.Messages(L"CVaultStore::Open").size(), 2u);  // the damage line and the open line
    auto s = OpenStore();
    int32_t v = 0;
    EXPECT_EQ(s->GetIntValue(kLM, L"K", L"C", v), kConfigOk);
    EXPECT_EQ(v, 3);
}

TEST_F(VaultStoreTest, ForeignFileIsSetAsideNotOverwritten) {
    {
        std::ofstream f(narrow(journal()), std::ios::binary);
        f << "some other program's data";
    }
    auto s = OpenStore();
    StringList names;
    EXPECT_EQ(s->GetSubKeyList(kLM, L"", names), kConfigOk);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(s->SetIntValue(kLM, L"K", L"A", 1), kConfigOk);
    std::ifstream aside(narrow(journal() + L".corrupt"), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(aside)), {});
    EXPECT_EQ(content, "some other program's data");
}

// An append that fails half-way (a full disk, a failing device): the torn part
// must not stay in front of the records acknowledged after it.
std::atomic<int> g_failedWrites{0};
bool WriteHalfThenFail(HANDLE f, const uint8_t* p, size_t n) {
    ++g_failedWrites;
    DWORD put = 0;
    ::WriteFile(f, p, static_cast<DWORD>(n / 2), &put, nullptr);
    return false;
}

TEST_F(VaultStoreTest, FailedAppendIsCutBackSoLaterWritesSurviveARestart) {
    {
        auto s = OpenStore();
        ASSERT_EQ(s->SetIntValue(kLM, L"K", L"Before", 1), kConfigOk);
        {
            zozad::ScopedSeam seam(CVaultStore::JournalWriterSeam(), &WriteHalfThenFail);
            g_failedWrites = 0;
            EXPECT_EQ(s->SetStringValue(kLM, L"K", L"Torn", std::wstring(200, L'x')),
                      kConfigWriteFailed);
            EXPECT_EQ(s->CreateSubKey(kLM, L"K", L"TornKey"), kConfigKeyFailed);
            EXPECT_EQ(g_failedWrites, 2);
        }
        std::wstring text;
        EXPECT_EQ(s->GetStringValue(kLM, L"K", L"Torn", text), kConfigValueMissing);
        EXPECT_FALSE(s->IsSubKeyExisted(kLM, L"K\\TornKey"));
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(s->SetIntValue(kLM, L"K", L"After" + std::to_wstring(i), i), kConfigOk);
    }
    testutil::LogCapture log;
    auto s = OpenStore();
    int32_t v = -1;
    EXPECT_EQ(s->GetIntValue(kLM, L"K", L"Before", v), kConfigOk);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s->GetIntValue(kLM, L"K", L"After" + std::to_wstring(i), v), kConfigOk) << i;
        EXPECT_EQ(v, i);
    }
    std::wstring text;
    EXPECT_EQ(s->GetStringValue(kLM, L"K", L"Torn", text), kConfigValueMissing);
    EXPECT_EQ(log.Messages(L"CVaultStore::Open").size(), 1u);  // nothing was damaged
}

TEST_F(VaultStoreTest, JournalDamagedInTheMiddleIsKeptAsideBeforeItIsRewritten) {
    {
        auto s = OpenStore();
        ASSERT_EQ(s->SetIntValue(kLM, L"K", L"A", 1), kConfigOk);
        ASSERT_EQ(s->SetIntValue(kLM, L"K", L"B", 2), kConfigOk);
        ASSERT_EQ(s->SetIntValue(kLM, L"K", L"C", 3), kConfigOk);
    }
    std::string original;
    {
        std::ifstream in(narrow(journal()), std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Flip a byte inside the second record's payload.
    std::string damaged = original;
    const size_t first = 8 + 8 + (static_cast<uint8_t>(original[8]) | original[9] << 8);
    damaged[first + 12] ^= 0x55;
    {
        std::ofstream out(narrow(journal()), std::ios::binary | std::ios::trunc);
        out << damaged;
    }
    {
        auto s = OpenStore();
        int32_t v = 0;
        EXPECT_EQ(s->GetIntValue(kLM, L"K", L"A", v), kConfigOk);
        EXPECT_EQ(s->GetIntValue(kLM, L"K", L"B", v), kConfigValueMissing);
    }
    WIN32_FIND_DATAW fd;
    const platform::UniqueFind find(::FindFirstFileW((journal() + L".damaged-*").c_str(), &fd));
    ASSERT_TRUE(find);
    std::ifstream aside(narrow(dir_.path() + fd.cFileName), std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(aside)), {});
    EXPECT_EQ(kept, damaged);
}

TEST_F(VaultStoreTest, FailedCompactionLeavesTheJournalInUse) {
    auto s = OpenStore();
    ASSERT_EQ(s->SetIntValue(kLM, L"K", L"First", 1), kConfigOk);
    // A directory where the compacted file would go makes every compaction fail.
    const std::wstring blocker = journal() + L".new";
    ASSERT_TRUE(::CreateDirectoryW(blocker.c_str(), nullptr));
    testutil::LogCapture log;
    for (int i = 0; i < 4200; ++i) ASSERT_EQ(s->SetIntValue(kLM, L"K", L"N", i), kConfigOk) << i;
    EXPECT_FALSE(log.Messages(L"CVaultStore::RewriteLocked").empty());
    ASSERT_EQ(s->SetIntValue(kLM, L"K", L"Last", 2), kConfigOk);
    s.reset();
    ::RemoveDirectoryW(blocker.c_str());
    s = OpenStore();
    int32_t v = 0;
    EXPECT_EQ(s->GetIntValue(kLM, L"K", L"N", v), kConfigOk);
    EXPECT_EQ(v, 4199);
    EXPECT_EQ(s->GetIntValue(kLM, L"K", L"Last", v), kConfigOk);
    EXPECT_EQ(v, 2);
}

// What the journal held at each flush: the "disk" as far as acknowledged
// changes are concerned. The first flush can be held at a gate, so that
// writers arrive while it runs.
struct FlushWatch {
    std::mutex lock;
    std::string durable;  // the journal's bytes at the last completed flush
    int flushes = 0;
    platform::UniqueHandle entered{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    platform::UniqueHandle gate{::CreateEventW(nullptr, TRUE, TRUE, nullptr)};
    std::wstring path;
};
FlushWatch* g_watch = nullptr;

std::string FileBytes(const std::wstring& path) {
    platform::UniqueFile f(::CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    if (!f || !::ReadFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr))
        return {};
    bytes.resize(got);
    return bytes;
}

bool WatchedFlush(HANDLE file) {
    ::SetEvent(g_watch->entered.get());
    ::WaitForSingleObject(g_watch->gate.get(), 10000);
    const bool flushed = ::FlushFileBuffers(file) != 0;
    const std::string bytes = FileBytes(g_watch->path);
    std::lock_guard lock(g_watch->lock);
    g_watch->durable = bytes;
    ++g_watch->flushes;
    return flushed;
}

bool FailingFlush(HANDLE) {
    return false;
}

// True when the journal image `bytes` holds `name` = `value` below K.
bool HoldsValue(const std::string& bytes, const std::wstring& name, int32_t value) {
    veskaccess::VaultTree tree;
    veskaccess::JournalState state;
    veskaccess::ReplayJournal(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
        [&](veskaccess::VaultRecord&& r) { tree.Apply(r); }, state);
    const veskaccess::VaultValue* v = tree.FindValue(kLM, L"K", name);
    return v && v->type == veskaccess::VaultValue::kInt && v->number == value;
}

uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A change is acknowledged only once a flush that covers its record has
// completed, and writers that arrive while a flush runs share the next one.
TEST_F(VaultStoreTest, AcknowledgedChangesAreFlushedAndLateWritersShareOneFlush) {
    auto s = OpenStore();
    FlushWatch watch;
    watch.path = journal();
    g_watch = &watch;
    zozad::ScopedSeam seam(CVaultStore::JournalFlusherSeam(), &WatchedFlush);
    ::ResetEvent(watch.gate.get());

    constexpr int kLate = 7;
    std::atomic<int> unflushedAcks{0}, failures{0};
    auto writer = [&](const std::wstring& name, int32_t value) {
        if (s->SetIntValue(kLM, L"K", name, value) != kConfigOk) {
            ++failures;
            return;
        }
        std::lock_guard lock(watch.lock);
        if (!HoldsValue(watch.durable, name, value)) ++unflushedAcks;
    };
    const uint64_t before = FileSize(journal());
    std::thread first(writer, L"First", 1);
    ASSERT_EQ(::WaitForSingleObject(watch.entered.get(), 10000), WAIT_OBJECT_0);
    // The first flush is held; the late writers append and then wait.
    const uint64_t afterFirst = FileSize(journal());
    std::vector<std::thread> late;
    for (int i = 0; i < kLate; ++i) late.emplace_back(writer, L"Late" + std::to_wstring(i), i);
    const uint64_t record = afterFirst - before;  // every late record has the same size
    for (int i = 0; i < 1000 && FileSize(journal()) < afterFirst + kLate * record; ++i) ::Sleep(10);
    EXPECT_EQ(FileSize(journal()), afterFirst + kLate * record);
    ::SetEvent(watch.gate.get());
    first.join();
    for (auto& t : late) t.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(unflushedAcks, 0);
    EXPECT_EQ(watch.flushes, 2);  // the first writer's, and one for all the late ones
    g_watch = nullptr;
}

TEST_F(VaultStoreTest, ChangeWhoseFlushFailsIsNotAcknowledged) {
    auto s = OpenStore();
    zozad::ScopedSeam seam(CVaultStore::JournalFlusherSeam(), &FailingFlush);
    EXPECT_EQ(s->SetIntValue(kLM, L"K", L"V", 1), kConfigWriteFailed);
    EXPECT_EQ(s->CreateSubKey(kLM, L"K", L"Sub"), kConfigKeyFailed);
    EXPECT_EQ(s->RemoveValue(kLM, L"K", L"V"), kConfigKeyFailed);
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

// Overwriting one large value again and again: the journal is compacted by
// its size, so it stays a few times the live data, and it reopens.
TEST(VaultLimits, JournalOfAValueOverwrittenHundredsOfTimesStaysBounded) {
    testutil::TempDir dir;
    const std::wstring path = dir.path() + L"big.jnl";
    const uint64_t bound = 2 * (1u << 20) + CVaultStore::kCompactionSlackBytes + (1u << 20) + 4096;
    {
        CVaultStore store(1, path, vesk::kVaultStoreQuotaBytes);
        ASSERT_TRUE(store.Open());
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(store.SetBinaryValue(1, L"K", L"Big", ByteList(1u << 20, uint8_t(i))),
                      kConfigOk)
                << i;
            ASSERT_LE(FileSize(path), bound) << i;
        }
    }
    CVaultStore again(1, path);
    ASSERT_TRUE(again.Open());
    ByteList back;
    ASSERT_EQ(again.GetBinaryValue(1, L"K", L"Big", back), kConfigOk);
    EXPECT_EQ(back, ByteList(1u << 20, uint8_t(299)));
}

// A journal longer than any limit (left by an older version, say) is read a
// piece at a time and compacted at start; its length is never a reason not
// to start.
TEST(VaultLimits, LongJournalIsReplayedAndCompactedAtStart) {
    testutil::TempDir dir;
    const std::wstring path = dir.path() + L"long.jnl";
    {
        std::ofstream out(path.c_str(), std::ios::binary);
        std::vector<uint8_t> header = veskaccess::JournalHeader();
        out.write(reinterpret_cast<const char*>(header.data()), header.size());
        for (int i = 0; i < 48; ++i) {
            veskaccess::VaultRecord r;
            r.op = veskaccess::VaultRecord::kSetValue;
            r.root = 1;
            r.path = L"K";
            r.name = L"Big";
            r.value.type = veskaccess::VaultValue::kBinary;
            r.value.bytes.assign(1u << 20, static_cast<uint8_t>(i));
            std::vector<uint8_t> bytes;
            veskaccess::AppendRecord(r, bytes);
            out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
    }
    ASSERT_GT(FileSize(path), 48ull << 20);
    CVaultStore store(1, path, 4u << 20);  // the file alone is twelve times this quota
    ASSERT_TRUE(store.Open());
    ByteList back;
    ASSERT_EQ(store.GetBinaryValue(1, L"K", L"Big", back), kConfigOk);
    EXPECT_EQ(back, ByteList(1u << 20, uint8_t(47)));
    EXPECT_LT(FileSize(path), 2ull << 20);
}

// Each user's part of the current-user root has a share of its own: one user
// who fills it does not keep others, the machine root or SYSTEM from writing,
// and all users together leave a reserve for those two.
TEST(VaultLimits, UsersHaveSharesOfTheirOwnAndLeaveAReserve) {
    testutil::TempDir dir;
    const uint64_t quota = 64 * 1024;  // shares of 8 KiB; users together 48 KiB
    CVaultStore store(2, dir.path() + L"shares.jnl", quota);
    ASSERT_TRUE(store.Open());
    constexpr int32_t kUsers = veskaccess::kUserPartitionRoot;
    const ByteList piece(3 * 1024, 1);
    auto fill = [&](const std::wstring& user) {
        int stored = 0;
        ConfigResult r = kConfigOk;
        while (stored < 100 &&
               (r = store.SetBinaryValue(kUsers, user + L"\\K", std::to_wstring(stored), piece)) ==
                   kConfigOk)
            ++stored;
        EXPECT_EQ(static_cast<int32_t>(r), vesk::kVaultUserQuotaExceeded)
            << std::string(user.begin(), user.end());
        return stored;
    };
    EXPECT_EQ(fill(L"S-1-5-21-1-2-3-1001"), 2);  // 2 x (3 KiB + names) fit in 8 KiB, 3 do not
    // Overwrites within the share still land; another user is not affected.
    EXPECT_EQ(store.SetBinaryValue(kUsers, L"S-1-5-21-1-2-3-1001\\K", L"0", piece), kConfigOk);
    for (int u = 2; u <= 6; ++u) EXPECT_EQ(fill(L"S-1-5-21-1-2-3-100" + std::to_wstring(u)), 2);
    // Six users hold about 37 KiB; two more pieces each would pass 48 KiB.
    EXPECT_LT(fill(L"S-1-5-21-1-2-3-1007") + fill(L"S-1-5-21-1-2-3-1008"), 4);
    // The reserve: the machine root and SYSTEM still write.
    EXPECT_EQ(store.SetBinaryValue(HKEY_LOCAL_MACHINE_ROOT, L"Machine", L"V", piece), kConfigOk);
    EXPECT_EQ(store.SetBinaryValue(kUsers, L"S-1-5-18\\K", L"1", piece), kConfigOk);
    EXPECT_EQ(store.SetBinaryValue(kUsers, L"S-1-5-18\\K", L"2", piece), kConfigOk);
    EXPECT_EQ(store.SetBinaryValue(kUsers, L"S-1-5-18\\K", L"3", piece), kConfigOk);
    // Freed room is usable again.
    EXPECT_EQ(store.RemoveSubKey(kUsers, L"S-1-5-21-1-2-3-1001", L"K"), kConfigOk);
    EXPECT_EQ(store.SetBinaryValue(kUsers, L"S-1-5-21-1-2-3-1001\\K", L"9", piece), kConfigOk);
}

// The copies of the entries from before users were kept apart count as each
// user's own: with many users they stop where the users' part of the store
// ends (a copy that does not fit is not made, and said once), and the room
// kept for the machine root and SYSTEM stays theirs.
TEST(VaultLimits, LegacyCopiesCountAgainstTheSharesAndLeaveTheReserve) {
    testutil::TempDir dir;
    CVaultStore store(1, dir.path() + L"legacy.jnl", vesk::kVaultStoreQuotaBytes);
    ASSERT_TRUE(store.Open());
    constexpr int32_t kUsers = veskaccess::kUserPartitionRoot;
    const ByteList piece(100 * 1024, 1);
    for (int i = 0; i < 6; ++i)  // 600 KiB that every user saw before
        ASSERT_EQ(store.SetBinaryValue(kCU, L"Old", std::to_wstring(i), piece), kConfigOk);
    testutil::LogCapture log;
    const auto user = [](int u) { return L"S-1-5-21-7-7-7-" + std::to_wstring(2000 + u); };
    int copied = 0;
    for (int u = 0; u < 100; ++u) {
        store.CopyLegacyRoot(kCU, kUsers, user(u));
        copied += store.IsSubKeyExisted(kUsers, user(u) + L"\\Old");
    }
    // 100 copies would take 60 MiB; the users together may fill 48.
    EXPECT_GT(copied, 0);
    EXPECT_LT(copied, 100);
    EXPECT_LE(copied * 600ull * 1024, vesk::kVaultStoreQuotaBytes * 3 / 4);
    const auto notMade = [&] {
        size_t n = 0;
        for (const auto& line : log.Messages(L"CVaultStore::CopyLegacyRoot"))
            n += line.find(L"no copy is made") != std::wstring::npos;
        return n;
    };
    EXPECT_EQ(notMade(), static_cast<size_t>(100 - copied));
    store.CopyLegacyRoot(kCU, kUsers, user(99));  // asked again: not said again
    EXPECT_EQ(notMade(), static_cast<size_t>(100 - copied));
    EXPECT_FALSE(store.IsSubKeyExisted(kUsers, user(99) + L"\\Old"));

    // The reserve: 12 MiB more of the machine root's and SYSTEM's still land.
    const ByteList megabyte(1u << 20, 2);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(store.SetBinaryValue(kLM, L"Machine", std::to_wstring(i), megabyte), kConfigOk)
            << i;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(store.SetBinaryValue(kUsers, L"S-1-5-18\\K", std::to_wstring(i), megabyte),
                  kConfigOk)
            << i;
    // Once a user without a copy has room again (here: the entries from
    // before are smaller), the copy is made.
    for (int i = 1; i < 6; ++i)
        ASSERT_EQ(store.RemoveValue(kCU, L"Old", std::to_wstring(i)), kConfigOk);
    store.CopyLegacyRoot(kCU, kUsers, user(99));
    EXPECT_TRUE(store.IsSubKeyExisted(kUsers, user(99) + L"\\Old"));
}

}  // namespace
