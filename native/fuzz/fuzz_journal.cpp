// The vault service's journal: the input is a journal image. Its intact
// prefix replays into a tree; the records replayed encode back to exactly the
// bytes they came from; the tree's snapshot written as a fresh journal replays
// whole into a tree with the same snapshot and entry count.
#include "fuzz_support.h"
#include "vault/journal_format.h"
#include "vault/vault_tree.h"

#include <vector>

using veskaccess::JournalState;
using veskaccess::VaultRecord;
using veskaccess::VaultTree;

namespace {

std::vector<uint8_t> Image(const std::vector<VaultRecord>& records) {
    std::vector<uint8_t> out = veskaccess::JournalHeader();
    for (const auto& r : records) veskaccess::AppendRecord(r, out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VaultTree tree;
    std::vector<uint8_t> reencoded = veskaccess::JournalHeader();
    JournalState state;
    const size_t used = veskaccess::ReplayJournal(
        data, size,
        [&](VaultRecord&& r) {
            veskaccess::AppendRecord(r, reencoded);
            tree.Apply(r);
        },
        state);
    FUZZ_CHECK(used <= size);
    if (state != JournalState::kValid) {
        FUZZ_CHECK(used == 0);
        FUZZ_CHECK((state == JournalState::kEmpty) == (size == 0));
        return 0;
    }
    FUZZ_CHECK(reencoded.size() == used);
    FUZZ_CHECK(std::equal(reencoded.begin(), reencoded.end(), data));

    const std::vector<uint8_t> snapshot = Image(tree.Snapshot());
    VaultTree again;
    const size_t used2 = veskaccess::ReplayJournal(
        snapshot.data(), snapshot.size(), [&](VaultRecord&& r) { again.Apply(r); }, state);
    FUZZ_CHECK(state == JournalState::kValid);
    FUZZ_CHECK(used2 == snapshot.size());
    FUZZ_CHECK(again.EntryCount() == tree.EntryCount());
    FUZZ_CHECK(Image(again.Snapshot()) == snapshot);
    return 0;
}
