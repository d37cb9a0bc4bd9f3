// Every file call of a vault-store operation fails in turn. For N = 1, 2, ...
// the Nth call into the store's folder fails with a realistic error (a write
// refused with ERROR_DISK_FULL has put half its bytes first), until the
// operation completes without reaching N. At every point: nothing thrown, the
// answer is the operation's failure or the right one, no file handle is left
// open once the store is gone, the next operation after the fault succeeds,
// and a store opened from the files holds every acknowledged write.
#include "vault_service/vault_store.h"

#include "vault/journal_format.h"

#include "common/file_faults.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "core/vault_results.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Device::Config;
using veskaccess::CVaultStore;

constexpr int32_t kLM = HKEY_LOCAL_MACHINE_ROOT;
constexpr wchar_t kKey[] = L"Sweep";
constexpr size_t kBigSize = 512u << 10;

// What each value may hold in a store opened afterwards: one state for an
// acknowledged write, the old and the new one for a write that failed.
// nullopt: absent. The big values read as their first byte.
using Model = std::map<std::wstring, std::vector<std::optional<int32_t>>>;

std::optional<int32_t> ReadValue(CVaultStore& s, const std::wstring& name) {
    if (name.rfind(L"Big", 0) == 0) {
        ByteList bytes;
        if (s.GetBinaryValue(kLM, kKey, name, bytes) != kConfigOk) return std::nullopt;
        return bytes.size() == kBigSize ? bytes[0] : -1;
    }
    int32_t v = 0;
    if (s.GetIntValue(kLM, kKey, name, v) != kConfigOk) return std::nullopt;
    return v;
}

std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

void ExpectHolds(CVaultStore& s, const Model& model, const std::string& where) {
    for (const auto& [name, allowed] : model) {
        const std::optional<int32_t> v = ReadValue(s, name);
        bool found = false;
        for (const auto& a : allowed) found = found || a == v;
        EXPECT_TRUE(found) << where << ": " << Narrow(name) << " reads "
                           << (v ? std::to_string(*v) : std::string("absent"));
    }
}

std::vector<uint8_t> ReadAll(const std::wstring& path) {
    std::ifstream in(Narrow(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One operation: `prepare` makes the files without faults (and says what
// they hold); then either the store's Open or `change` on a store opened
// cleanly runs under the fault.
struct Operation {
    const char* name;
    std::function<void(const std::wstring& journal, Model& model)> prepare;
    std::function<void(CVaultStore& store, Model& model)> change;  // nullptr: the Open
    // The file as prepared must survive in some file of the folder.
    bool keepsOriginal = false;
    // Run on the cleanly opened store before `change`, without faults.
    std::function<void(CVaultStore& store, Model& model)> warm;
    // Checked once the operation ran without a fault: it did what it is for.
    std::function<void(const std::wstring& journal)> completed;
};

std::unique_ptr<CVaultStore> OpenClean(const std::wstring& journal) {
    auto s = std::make_unique<CVaultStore>(1, journal);
    EXPECT_TRUE(s->Open());
    return s;
}

void SetAcked(CVaultStore& s, Model& model, const std::wstring& name, int32_t v) {
    ASSERT_EQ(s.SetIntValue(kLM, kKey, name, v), kConfigOk);
    model[name] = {v};
}

// A result of a write under the fault: 0 (acknowledged), or its failure.
void Record(Model& model, const std::wstring& name, std::optional<int32_t> next,
            ConfigResult result, ConfigResult failure) {
    const std::optional<int32_t> before = model.count(name) ? model[name].front() : std::nullopt;
    if (result == kConfigOk) {
        model[name] = {next};
        return;
    }
    EXPECT_TRUE(result == failure || result == vesk::kVaultStoreUnavailable ||
                result == vesk::kVaultDiskFull)
        << "result " << std::hex << result;
    model[name] = {before, next};
}

void PrepareEntries(const std::wstring& journal, Model& model) {
    auto s = OpenClean(journal);
    for (int i = 0; i < 3; ++i) SetAcked(*s, model, L"V" + std::to_wstring(i), 100 + i);
}

bool SomeFileHolds(const std::wstring& dir, const std::vector<uint8_t>& bytes) {
    WIN32_FIND_DATAW fd;
    const platform::UniqueFind find(::FindFirstFileW((dir + L"*").c_str(), &fd));
    if (!find) return false;
    do
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            ReadAll(dir + fd.cFileName) == bytes)
            return true;
    while (::FindNextFileW(find.get(), &fd));
    return false;
}

uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

ConfigResult SetBig(CVaultStore& s, uint8_t fill) {
    return s.SetBinaryValue(kLM, kKey, L"Big", ByteList(kBigSize, fill));
}

// How many overwrites of the large value, after the entries, compact the
// journal: found once by trying, so the sweep's run makes exactly that one.
int CompactingWrite() {
    static const int k = [] {
        testutil::TempDir scratch;
        const std::wstring journal = scratch.path() + L"VESKStore1.jnl";
        Model unused;
        PrepareEntries(journal, unused);
        auto s = OpenClean(journal);
        uint64_t last = FileSize(journal);
        for (int i = 1; i < 64; ++i) {
            if (SetBig(*s, static_cast<uint8_t>(i)) != kConfigOk) return 0;
            if (FileSize(journal) < last) return i;
            last = FileSize(journal);
        }
        return 0;
    }();
    return k;
}

// On the store opened for the sweep (opening compacts): one overwrite short
// of the compaction.
void NearCompaction(CVaultStore& s, Model& model) {
    ASSERT_GT(CompactingWrite(), 1) << "overwrites never compacted the journal";
    for (int i = 1; i < CompactingWrite(); ++i)
        ASSERT_EQ(SetBig(s, static_cast<uint8_t>(i)), kConfigOk);
    model[L"Big"] = {CompactingWrite() - 1};
}

const std::vector<Operation>& Operations() {
    static const std::vector<Operation> ops = {
        {"open an existing journal", PrepareEntries, nullptr},
        {"open a journal with a damaged tail",
         [](const std::wstring& journal, Model& model) {
             PrepareEntries(journal, model);
             std::ofstream(Narrow(journal), std::ios::binary | std::ios::app) << "\x07torn";
         },
         nullptr, true},
        {"open a file that is not a journal",
         [](const std::wstring& journal, Model&) {
             std::ofstream(Narrow(journal), std::ios::binary) << "not a journal";
         },
         nullptr, true},
        {"set a value", PrepareEntries,
         [](CVaultStore& s, Model& model) {
             Record(model, L"V1", 777, s.SetIntValue(kLM, kKey, L"V1", 777), kConfigWriteFailed);
         }},
        {"delete a value", PrepareEntries,
         [](CVaultStore& s, Model& model) {
             Record(model, L"V0", std::nullopt, s.RemoveValue(kLM, kKey, L"V0"), kConfigKeyFailed);
         }},
        {"compaction", PrepareEntries,
         [](CVaultStore& s, Model& model) {
             Record(model, L"Big", CompactingWrite(),
                    SetBig(s, static_cast<uint8_t>(CompactingWrite())), kConfigWriteFailed);
         },
         false, NearCompaction,
         [](const std::wstring& journal) {
             EXPECT_LT(FileSize(journal), 2 * kBigSize) << "the journal was not compacted";
         }},
    };
    return ops;
}

// One point: the Nth call fails with `error`; false once a check failed.
// `reached`: the operation made an Nth call.
bool SweepPoint(const Operation& op, long n, DWORD error, bool& reached) {
    const std::string where =
        std::string(op.name) + " N=" + std::to_string(n) + " error " + std::to_string(error);
    testutil::TempDir dir;
    const std::wstring journal = dir.path() + L"VESKStore1.jnl";
    Model model;
    op.prepare(journal, model);
    const std::vector<uint8_t> original = ReadAll(journal);
    std::unique_ptr<CVaultStore> store;
    long calls = 0;
    {
        std::optional<testutil::FileFault> fault(std::in_place, dir.path(), 0);
        if (op.change) store = OpenClean(journal);
        if (op.warm) op.warm(*store, model);
        fault->Arm(n, error);
        try {
            if (op.change) {
                op.change(*store, model);
            } else {
                store = std::make_unique<CVaultStore>(1, journal);
                if (!store->Open()) store.reset();  // the contract's failure
            }
        } catch (...) {
            ADD_FAILURE() << where << ": an exception left the store";
        }
        calls = fault->Calls();
    }
    reached = calls >= n;
    if (!reached && op.completed) op.completed(journal);

    // The answer: what the store says now is what it may hold.
    if (store)
        ExpectHolds(*store, model, where + " (answers)");
    else
        store = OpenClean(journal);
    // The next operation after the fault succeeds.
    EXPECT_EQ(store->SetIntValue(kLM, kKey, L"After", static_cast<int32_t>(n)), kConfigOk)
        << where << ": the write after the fault";
    model[L"After"] = {static_cast<int32_t>(n)};
    store.reset();

    testutil::ExpectNoHandleOpen(dir.path(), L"*", where);
    if (op.keepsOriginal) {
        EXPECT_TRUE(SomeFileHolds(dir.path(), original)) << where << ": the original is lost";
    }
    ExpectHolds(*OpenClean(journal), model, where + " (reopened)");
    return !::testing::Test::HasFailure();
}

// Runs `op` with the Nth file call failing for N = 1, 2, ..., each with every
// error in turn, and returns the number of points (the calls the operation
// makes).
long Sweep(const Operation& op) {
    for (long n = 1;; ++n) {
        bool reached = false;
        for (const DWORD error : testutil::kFileErrors)
            if (!SweepPoint(op, n, error, reached)) return n;
        if (!reached) return n - 1;
    }
}

TEST(VaultStoreFileFaults, EveryFailingFileCallLeavesTheStoreSoundAndAcknowledgedWritesKept) {
    for (const Operation& op : Operations()) {
        const long points = Sweep(op);
        std::printf("[ io-fault ] %-40s %ld points, each with %d errors\n", op.name, points,
                    static_cast<int>(std::size(testutil::kFileErrors)));
        EXPECT_GT(points, 0) << op.name << ": no file call was failed";
        if (::testing::Test::HasFailure()) return;
    }
}

// With the disk full for good, every write is refused with its own code and
// nothing changes, reads go on, the state is logged once, and the first write
// after space returns is taken without anything else being done.
TEST(VaultStoreDiskFull, WritesRefusedReadsServedLoggedOnceAndOverWhenSpaceReturns) {
    testutil::TempDir dir;
    const std::wstring journal = dir.path() + L"VESKStore1.jnl";
    Model model;
    PrepareEntries(journal, model);
    std::optional<testutil::FileFault> disk(std::in_place, dir.path(), 0);
    auto s = OpenClean(journal);
    const testutil::LogCapture log;
    const auto count = [&](const wchar_t* text) {
        int n = 0;
        for (const auto& line : log.Lines()) n += line.message.find(text) != std::wstring::npos;
        return n;
    };

    disk->FailEveryWrite(ERROR_DISK_FULL);
    for (int i = 0; i < 3; ++i) {
        const std::wstring name = L"Full" + std::to_wstring(i);
        EXPECT_EQ(static_cast<int32_t>(s->SetIntValue(kLM, kKey, name, i)), vesk::kVaultDiskFull);
        model[name] = {std::nullopt};
        EXPECT_EQ(static_cast<int32_t>(s->RemoveValue(kLM, kKey, L"V0")), vesk::kVaultDiskFull);
        ExpectHolds(*s, model, "while full");
    }
    EXPECT_EQ(count(L"is full; writes are refused"), 1);
    EXPECT_EQ(count(L"Cannot append"), 0);

    disk->FailEveryWrite(0);
    EXPECT_EQ(s->SetIntValue(kLM, kKey, L"Back", 1), kConfigOk);
    model[L"Back"] = {1};
    EXPECT_EQ(s->RemoveValue(kLM, kKey, L"V0"), kConfigOk);
    model[L"V0"] = {std::nullopt};
    EXPECT_EQ(count(L"has space again"), 1);
    s.reset();
    disk.reset();
    ExpectHolds(*OpenClean(journal), model, "reopened");
}

}  // namespace
