// How costs grow with the size of what the stores hold. Each line gives the
// growth exponent k between a small and a large size (cost ~ size^k):
//   vault-store-scaling         one SetIntValue and one GetIntValue through the
//                               client (store of kind 1, VESKAccess.exe) with
//                               1,000 and with 100,000 keys in the store; k <= 0.10
//   vault-store-replay-scaling  the service's start-up replay (CVaultStore::Open:
//                               read, replay, compacting rewrite) of a journal of
//                               10,000 and of 100,000 records; k <= 1.10
//   list-reply-scaling          a sub-key list read through the client of 1,000
//                               and of 100,000 names; k <= 1.10
//   ini-scaling                 GetIntValue of the INI store in a file of 100 and
//                               of 10,000 sections; reported only
// The stores are seeded by writing journals as the service writes them.
#include "../tests/common/temp_dir.h"
#include "bench_common.h"
#include "journal_access.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/library_startup.h"
#include "service_process.h"
#include "stores/config_ini.h"
#include "vault_store.h"
#include "vault_tree.h"
#include "vesk/config_file.h"

#include <string>

namespace {

using namespace Device::Config;

constexpr int32_t kLM = HKEY_LOCAL_MACHINE_ROOT;

// A journal of `keys` records, each setting the value V of its own key Bench\K<i>.
std::vector<uint8_t> JournalOf(int keys) {
    std::vector<uint8_t> image = veskaccess::JournalHeader();
    for (int i = 0; i < keys; ++i) {
        veskaccess::VaultRecord r;
        r.op = veskaccess::VaultRecord::kSetValue;
        r.root = kLM;
        r.path = L"Bench\\K" + std::to_wstring(i);
        r.name = L"V";
        r.value.type = veskaccess::VaultValue::kInt;
        r.value.number = i;
        veskaccess::AppendRecord(r, image);
    }
    return image;
}

bool WriteBytes(const std::wstring& path, const void* data, size_t size) {
    platform::UniqueFile f(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD put = 0;
    return f && ::WriteFile(f.get(), data, static_cast<DWORD>(size), &put, nullptr) && put == size;
}

// A store of kind 1 holding `keys` keys (Bench\K0 ...), in a folder of its own
// with a copy of the service. The machine is shared and a service serves one
// store at a time, so the sizes take turns, round by round.
class SeededStore {
  public:
    explicit SeededStore(int keys) : keys_(keys), service_(dir_.path()) {
        const std::wstring folder = dir_.path() + L"VaultStore\\";
        const std::vector<uint8_t> image = JournalOf(keys);
        seeded_ = veskaccess::CreateJournalFolder(folder) &&
                  WriteBytes(folder + L"VESKStore1.jnl", image.data(), image.size());
    }

    // Starts the service over the store, and times through the client one set
    // and one get of a key in the middle (`setGetRuns` times) and the list of
    // all the keys (`listRuns` times).
    void MeasureRound(int setGetRuns, int listRuns) {
        if (!seeded_ || !service_.Start(L"", true)) {
            ++failures;
            return;
        }
        CConfigInfFile store(kStoreVault1);
        const std::wstring key = L"Bench\\K" + std::to_wstring(keys_ / 2);
        for (int run = -3; run < setGetRuns; ++run) {  // three to warm up
            int32_t v = -1;
            const auto start = bench::Clock::now();
            const bool ok = store.SetIntValue(kLM, key, L"V", run) == kConfigOk &&
                            store.GetIntValue(kLM, key, L"V", v) == kConfigOk && v == run;
            const double t = bench::MicrosSince(start);
            if (!ok) ++failures;
            if (run >= 0) setGet.push_back(t);
        }
        for (int run = 0; run < listRuns; ++run) {
            StringList names;
            const auto start = bench::Clock::now();
            const bool ok = store.GetSubKeyList(kLM, L"Bench", names) == kConfigOk &&
                            names.size() == static_cast<size_t>(keys_);
            const double t = bench::MicrosSince(start);
            if (!ok) ++failures;
            list.push_back(t);
        }
        service_.Stop();
    }

    std::vector<double> setGet, list;
    int failures = 0;

  private:
    int keys_;
    testutil::TempDir dir_;
    testutil::ServiceProcess service_;
    bool seeded_ = false;
};

// Median time of CVaultStore::Open over a journal of `records` records.
double MeasureReplay(const std::wstring& folder, const std::vector<uint8_t>& image, int& failures) {
    const std::wstring journal = folder + L"VESKStore1.jnl";
    if (!WriteBytes(journal, image.data(), image.size())) {
        ++failures;
        return 0;
    }
    veskaccess::CVaultStore store(kStoreVault1, journal);
    const auto start = bench::Clock::now();
    if (!store.Open()) ++failures;
    return bench::MicrosSince(start);
}

// An INI store whose file holds `sections` sections, each with one value.
class IniOfSections {
  public:
    explicit IniOfSections(int sections) : sections_(sections) {
        ::CreateDirectoryW((dir_.path() + L"Data").c_str(), nullptr);
        std::string text;
        for (int i = 0; i < sections; ++i) {
            const std::string n = std::to_string(i);
            text += "[HKEY_LOCAL_MACHINE\\S" + n + "]\r\nV=Int:" + n + "\r\n";
        }
        if (!WriteBytes(ini_.FilePath(), text.data(), text.size())) ++failures;
    }
    // Times GetIntValue of the value in the last section.
    double Read() {
        int32_t v = -1;
        const auto start = bench::Clock::now();
        if (ini_.GetIntValue(kLM, last_, L"V", v) != kConfigOk || v != sections_ - 1) ++failures;
        return bench::MicrosSince(start);
    }
    int failures = 0;

  private:
    int sections_;
    testutil::TempDir dir_;
    CConfigInfIni ini_{dir_.path()};
    std::wstring last_ = L"S" + std::to_wstring(sections_ - 1);
};

std::string Detail(const char* what, int small, double smallCost, int large, double largeCost,
                   int runs) {
    char text[256];
    std::snprintf(text, sizeof text, "median %s with %d %.1f us, with %d %.1f us, %d runs each",
                  what, small, smallCost, large, largeCost, runs);
    return text;
}

}  // namespace

int main() {
    policy::StartLibrary();
    int failures = 0;

    constexpr int kSmallStore = 1000, kLargeStore = 100000;
    constexpr int kStoreRounds = 3, kSetGetRuns = 15, kListRuns = 3;
    SeededStore small(kSmallStore), large(kLargeStore);
    for (int round = 0; round < kStoreRounds; ++round) {
        SeededStore& first = round % 2 ? large : small;
        SeededStore& second = round % 2 ? small : large;
        first.MeasureRound(kSetGetRuns, kListRuns);
        second.MeasureRound(kSetGetRuns, kListRuns);
    }
    failures += small.failures + large.failures;
    const double smallSetGet = bench::Median(small.setGet),
                 largeSetGet = bench::Median(large.setGet);
    bench::ReportScaling("vault-store-scaling",
                         bench::GrowthExponent(smallSetGet, largeSetGet, 100.0), 0.10,
                         Detail("set+get, keys", kSmallStore, smallSetGet, kLargeStore, largeSetGet,
                                kStoreRounds * kSetGetRuns));

    constexpr int kSmallJournal = 10000, kLargeJournal = 100000, kReplayRuns = 3;
    {
        testutil::TempDir dir;
        const std::wstring folder = dir.path() + L"VaultStore\\";
        if (!veskaccess::CreateJournalFolder(folder)) ++failures;
        const std::vector<uint8_t> smallImage = JournalOf(kSmallJournal);
        const std::vector<uint8_t> largeImage = JournalOf(kLargeJournal);
        std::vector<double> smallTimes, largeTimes;
        for (int run = 0; run < kReplayRuns; ++run) {
            const auto t = bench::TimeAlternating(
                run, [&] { return MeasureReplay(folder, smallImage, failures); },
                [&] { return MeasureReplay(folder, largeImage, failures); });
            smallTimes.push_back(t.ours);
            largeTimes.push_back(t.floor);
        }
        const double s = bench::Median(smallTimes), l = bench::Median(largeTimes);
        bench::ReportScaling(
            "vault-store-replay-scaling", bench::GrowthExponent(s, l, 10.0), 1.10,
            Detail("start-up replay, records", kSmallJournal, s, kLargeJournal, l, kReplayRuns));
    }

    const double smallList = bench::Median(small.list), largeList = bench::Median(large.list);
    bench::ReportScaling("list-reply-scaling", bench::GrowthExponent(smallList, largeList, 100.0),
                         1.10,
                         Detail("sub-key list read, names", kSmallStore, smallList, kLargeStore,
                                largeList, kStoreRounds * kListRuns));

    constexpr int kSmallIni = 100, kLargeIni = 10000, kIniRuns = 201;
    IniOfSections smallIni(kSmallIni), largeIni(kLargeIni);
    const double smallFirst = smallIni.Read(), largeFirst = largeIni.Read();
    std::vector<double> smallReads, largeReads;
    for (int run = 0; run < kIniRuns; ++run) {
        const auto t = bench::TimeAlternating(
            run, [&] { return smallIni.Read(); }, [&] { return largeIni.Read(); });
        smallReads.push_back(t.ours);
        largeReads.push_back(t.floor);
    }
    failures += smallIni.failures + largeIni.failures;
    const double smallRead = bench::Median(smallReads), largeRead = bench::Median(largeReads);
    char first[160];
    std::snprintf(first, sizeof first,
                  "; the first read after the file was written: %.1f us and %.1f us", smallFirst,
                  largeFirst);
    bench::ReportScaling("ini-scaling", bench::GrowthExponent(smallRead, largeRead, 100.0), -1,
                         Detail("read of the last section, sections", kSmallIni, smallRead,
                                kLargeIni, largeRead, kIniRuns) +
                             first);
    if (failures) {
        std::printf("bench scaling: %d operations failed\n", failures);
        return 1;
    }
    return 0;
}
