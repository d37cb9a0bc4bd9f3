// The vault store stops dead at every file call of a workload in turn: for
// N = 1, 2, ... the Nth call into the store's folder and every later one leave
// the disk as it is (a write at the crash may have put a part of its bytes
// first), until the workload completes without reaching N. The workload
// starts on a file that is not a journal, appends, overwrites, deletes values
// and keys, reopens the store, opens a journal with a damaged tail and
// compacts while running. After each crash a fresh store opens from the files
// as they stand: every write acknowledged before the crash reads back, the
// change in flight is wholly there or wholly absent, the damaged tail is cut
// and the whole file kept aside, the file that was not a journal is kept
// aside, and opening twice gives the same entries.
#include "vault_service/vault_store.h"

#include "vault/journal_format.h"

#include "common/file_faults.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <initializer_list>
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
using veskaccess::VaultRecord;
using veskaccess::VaultTree;

constexpr int32_t kLM = HKEY_LOCAL_MACHINE_ROOT;
constexpr wchar_t kKey[] = L"Crash";
constexpr wchar_t kSubKey[] = L"Crash\\K";
constexpr size_t kBigSize = 1u << 20;
constexpr char kForeign[] = "not a journal";

// What the entries hold (nullopt: absent). Entries are int values of kKey by
// name, "K.In" (an int value of kSubKey), "key:K" (whether kSubKey exists) and
// "Big" (a large binary value of kKey, read as its fill byte; -1 when it is not
// whole).
using State = std::optional<int32_t>;
struct Model {
    // The state of every acknowledged change.
    std::map<std::wstring, State> acked;
    // The change in flight: each entry with its state before and after; a
    // store finds all of them before, or all after.
    struct Change {
        std::wstring entry;
        State before, after;
    };
    std::vector<Change> inFlight;
};

std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

State Read(CVaultStore& s, const std::wstring& entry) {
    if (entry == L"key:K") return s.IsSubKeyExisted(kLM, kSubKey) ? State(1) : std::nullopt;
    if (entry == L"Big") {
        ByteList bytes;
        if (s.GetBinaryValue(kLM, kKey, entry, bytes) != kConfigOk) return std::nullopt;
        for (const uint8_t b : bytes)
            if (b != bytes[0]) return -1;
        return bytes.size() == kBigSize ? bytes[0] : -1;
    }
    int32_t v = 0;
    const bool inSub = entry == L"K.In";
    if (s.GetIntValue(kLM, inSub ? kSubKey : kKey, inSub ? L"In" : entry, v) != kConfigOk)
        return std::nullopt;
    return v;
}

std::string Text(const State& v) {
    return v ? std::to_string(*v) : std::string("absent");
}

void ExpectHolds(CVaultStore& s, const Model& model, const std::string& where) {
    std::map<std::wstring, State> expected = model.acked;
    for (const Model::Change& c : model.inFlight) expected.erase(c.entry);
    for (const auto& [entry, state] : expected) {
        const State v = Read(s, entry);
        EXPECT_EQ(v, state) << where << ": the acknowledged " << Narrow(entry) << " reads "
                            << Text(v) << ", not " << Text(state);
    }
    bool allBefore = true, allAfter = true;
    std::string found;
    for (const Model::Change& c : model.inFlight) {
        const State v = Read(s, c.entry);
        allBefore = allBefore && v == c.before;
        allAfter = allAfter && v == c.after;
        found += " " + Narrow(c.entry) + "=" + Text(v);
    }
    EXPECT_TRUE(allBefore || allAfter) << where << ": the change in flight is half made:" << found;
}

std::vector<uint8_t> ReadAll(const std::wstring& path) {
    std::ifstream in(Narrow(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The files of the folder whose names match `pattern`.
std::vector<std::wstring> Files(const std::wstring& dir, const wchar_t* pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    const platform::UniqueFind find(::FindFirstFileW((dir + pattern).c_str(), &fd));
    if (!find) return names;
    do
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    while (::FindNextFileW(find.get(), &fd));
    return names;
}

// A journal image read back: the entries its intact records leave, as the
// records that rebuild them, and whether a damaged tail follows them.
struct Replayed {
    std::vector<uint8_t> entries;
    bool damagedTail = false;
};

Replayed Replay(const std::vector<uint8_t>& image) {
    VaultTree tree;
    veskaccess::JournalState state = veskaccess::JournalState::kEmpty;
    const size_t intact = veskaccess::ReplayJournal(
        image.data(), image.size(), [&](VaultRecord&& r) { tree.Apply(r); }, state);
    Replayed r;
    for (const VaultRecord& record : tree.Snapshot()) veskaccess::AppendRecord(record, r.entries);
    r.damagedTail = state == veskaccess::JournalState::kValid && intact < image.size();
    return r;
}

// The workload, run under the crash: each step does nothing once the crash
// came (the process is gone).
class Workload {
  public:
    Workload(const std::wstring& dir, testutil::FileFault& fault)
        : dir_(dir), journal_(dir + L"VESKStore1.jnl"), fault_(fault) {}

    void Run() {
        Reopen();  // sets the file that is not a journal aside and makes the journal
        for (int i = 0; i < 3; ++i) SetInt(L"V" + std::to_wstring(i), i + 1);
        Change({{L"key:K", 1}}, [](CVaultStore& s) { return s.CreateSubKey(kLM, kKey, L"K"); });
        Change({{L"K.In", 5}},
               [](CVaultStore& s) { return s.SetIntValue(kLM, kSubKey, L"In", 5); });
        SetInt(L"V1", 20);
        Change({{L"V0", std::nullopt}},
               [](CVaultStore& s) { return s.RemoveValue(kLM, kKey, L"V0"); });
        Change({{L"key:K", std::nullopt}, {L"K.In", std::nullopt}},
               [](CVaultStore& s) { return s.RemoveSubKey(kLM, kKey, L"K"); });
        Reopen();
        // An earlier crash left a part of a record behind: the store opens
        // what comes before it and keeps the whole file aside.
        Reopen(/*tearTail=*/true);
        SetInt(L"V3", 4);
        // Overwriting a large value grows the journal until the store
        // compacts it while running.
        uint64_t last = FileSize(journal_);
        for (int i = 1; i <= 16 && !compacted_ && !Dead(); ++i) {
            Change({{L"Big", i}}, [i](CVaultStore& s) {
                return s.SetBinaryValue(kLM, kKey, L"Big",
                                        ByteList(kBigSize, static_cast<uint8_t>(i)));
            });
            compacted_ = FileSize(journal_) < last;
            last = FileSize(journal_);
        }
        SetInt(L"V4", 5);
        Reopen();
    }

    const Model& model() const { return model_; }
    bool compacted() const { return compacted_; }
    // The stopped store goes while the disk is still dead: its destructor
    // only closes its handles, as the end of its process would.
    void Drop() { store_.reset(); }

  private:
    bool Dead() const { return fault_.Crashed(); }

    // A change of the entries to their `next` states; they are in flight
    // until the store answers, and acknowledged when it answers 0 before the
    // crash.
    void Change(std::initializer_list<std::pair<std::wstring, State>> next,
                const std::function<ConfigResult(CVaultStore&)>& change) {
        if (Dead()) return;
        for (const auto& [entry, state] : next) {
            const auto known = model_.acked.find(entry);
            model_.inFlight.push_back(
                {entry, known == model_.acked.end() ? std::nullopt : known->second, state});
        }
        const ConfigResult result = change(*store_);
        if (Dead()) return;  // nobody heard the answer
        EXPECT_EQ(result, kConfigOk) << "a change before the crash";
        for (const auto& [entry, state] : next) model_.acked[entry] = state;
        model_.inFlight.clear();
    }
    void SetInt(const std::wstring& name, int32_t v) {
        Change({{name, v}}, [&](CVaultStore& s) { return s.SetIntValue(kLM, kKey, name, v); });
    }
    void Reopen(bool tearTail = false) {
        if (Dead()) return;
        store_.reset();
        if (tearTail)
            std::ofstream(Narrow(journal_), std::ios::binary | std::ios::app) << "\x07torn";
        store_ = std::make_unique<CVaultStore>(1, journal_);
        const bool opened = store_->Open();
        EXPECT_TRUE(opened || Dead()) << "an open before the crash";
    }

    const std::wstring dir_, journal_;
    testutil::FileFault& fault_;
    Model model_;
    std::unique_ptr<CVaultStore> store_;
    bool compacted_ = false;
};

// What a fresh start finds in the folder after the crash.
void CheckRestart(const std::wstring& dir, const Model& model, const std::string& where) {
    const std::wstring journal = dir + L"VESKStore1.jnl";
    const std::vector<uint8_t> left = ReadAll(journal);
    const Replayed crashed = Replay(left);
    const size_t asideBefore = Files(dir, L"*.damaged-*").size();

    auto first = std::make_unique<CVaultStore>(1, journal);
    ASSERT_TRUE(first->Open()) << where << ": the store does not open";
    ExpectHolds(*first, model, where + " (first open)");
    const Replayed once = Replay(ReadAll(journal));
    EXPECT_FALSE(once.damagedTail) << where << ": the damaged tail is still in the journal";
    EXPECT_TRUE(once.entries == crashed.entries)
        << where << ": the open changed what the intact records hold";
    if (crashed.damagedTail) {
        bool kept = false;
        for (const std::wstring& name : Files(dir, L"*.damaged-*")) {
            kept = kept || ReadAll(dir + name) == left;
        }
        EXPECT_TRUE(kept) << where << ": the damaged journal was not kept aside";
    } else {
        EXPECT_EQ(Files(dir, L"*.damaged-*").size(), asideBefore)
            << where << ": an intact journal was copied aside";
    }
    first.reset();

    auto second = std::make_unique<CVaultStore>(1, journal);
    ASSERT_TRUE(second->Open()) << where << ": the store does not open a second time";
    ExpectHolds(*second, model, where + " (second open)");
    EXPECT_TRUE(Replay(ReadAll(journal)).entries == once.entries)
        << where << ": the second open replays to other entries";
    EXPECT_EQ(second->SetIntValue(kLM, kKey, L"After", 1), kConfigOk) << where;
    second.reset();
    EXPECT_TRUE(Files(dir, L"*.new").empty()) << where << ": a compaction's file was left";
    const std::vector<uint8_t> aside = ReadAll(journal + L".corrupt");
    EXPECT_EQ(std::string(aside.begin(), aside.end()), kForeign)
        << where << ": the file that was not a journal is lost";
    testutil::ExpectNoHandleOpen(dir, L"*", where);
}

const char* TearName(testutil::Tear tear) {
    switch (tear) {
        case testutil::Tear::kNothing:
            return "";
        case testutil::Tear::kHalf:
            return ", half of it written";
        case testutil::Tear::kAllButOne:
            return ", all but its last byte written";
    }
    return "";
}

// One point: the workload with the crash at its `n`th file call.
const char* CrashAt(long n, testutil::Tear tear) {
    testutil::TempDir dir;
    const char* kind = nullptr;
    Model model;
    // What was there before the store: kept aside at its first open.
    std::ofstream(Narrow(dir.path() + L"VESKStore1.jnl"), std::ios::binary) << kForeign;
    {
        testutil::FileFault fault(dir.path(), 0);
        fault.Crash(n, tear);
        Workload workload(dir.path(), fault);
        workload.Run();
        kind = fault.CrashKind();
        if (!kind) {
            // The whole workload ran: it reached the paths it is for.
            EXPECT_TRUE(workload.compacted()) << "the journal was never compacted while running";
            EXPECT_FALSE(Files(dir.path(), L"*.damaged-*").empty())
                << "the damaged journal was never kept aside";
        }
        model = workload.model();
        workload.Drop();
    }
    const std::string where =
        "crash at N=" + std::to_string(n) + " (" + (kind ? kind : "none") + TearName(tear) + ")";
    CheckRestart(dir.path(), model, where);
    return kind;
}

TEST(VaultStoreCrash, AFreshStoreAfterACrashAtEveryFileCallHoldsEveryAcknowledgedWrite) {
    const long points = testutil::CrashSweep("vault store", &CrashAt);
    EXPECT_GT(points, 50) << "the workload made too few file calls to be swept";
}

}  // namespace
