#pragma once
// A configuration store that the service keeps itself (kinds 1 and 2).
// Every change is appended to the store's journal file and flushed to disk
// before it is acknowledged, so a change reported with 0 survives a restart
// of the service. An append that fails is cut off again before the next
// write is accepted (until that succeeds, writes are refused), so a torn
// record can never hide later ones from the next replay. At open the journal
// is replayed piece by piece and rewritten compactly (a damaged one is copied
// aside first); it is compacted again while running once its size passes
// twice the live entries' plus a fixed slack, or it holds far more records
// than live entries, and a compaction that fails leaves the journal in use as
// it was. With a quota the journal's own length is bounded too. A full disk is
// a state: writes are refused with kVaultDiskFull (logged once) while reads
// go on, and the first write that fits ends it; a store opened on a full disk
// starts in that state.
#include "core/config_inf.h"
#include "core/seam.h"
#include "platform/unique_resource.h"
#include "vault/tree_store.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace veskaccess {

class CVaultStore final : public CVaultTreeStore {
  public:
    // Slack above twice the live entries' usage before the journal is compacted.
    static constexpr uint64_t kCompactionSlackBytes = 4u << 20;
    // `quotaBytes` bounds UsageBytes() of the tree (0: no quota).
    CVaultStore(int32_t kind, std::wstring journalPath, uint64_t quotaBytes = 0);
    // Loads the journal (creating it when absent). A file that is not a journal
    // is set aside as <path>.corrupt and the store starts empty; a journal with
    // a damaged record is copied to <path>.damaged-<UTC time> and its intact
    // part is kept. On a full disk it opens from the journal as it stands (see
    // above). False when the journal cannot be written at all. A journal
    // (or folder) that others than SYSTEM, administrators and the service's own
    // account could write is left untouched, and the store refuses every
    // request with kVaultStoreUnavailable.
    bool Open();

    // Gives `user` a copy of the entries of `legacyRoot` (written before the
    // service kept users apart, what every user saw then) below "<user>\\" in
    // `partitionRoot`, once per user: a marker remembers, across restarts, who
    // has had theirs. The legacy entries themselves stay as they are. The copy
    // counts against the user's share and the quota; one that does not fit is
    // not made (logged once per user while the service runs), until it fits.
    void CopyLegacyRoot(int32_t legacyRoot, int32_t partitionRoot, const std::wstring& user);

    // Writes all of `size` bytes at the file's current position; false on any
    // failure. The journal's appends go through it (tests make it fail).
    using JournalWriter = bool (*)(HANDLE file, const uint8_t* data, size_t size);
    static zozad::Seam<JournalWriter>& JournalWriterSeam() noexcept;
    // Flushes the journal to disk; false on failure. The flush that makes
    // acknowledged changes durable goes through it (tests watch what it
    // covers, and make it fail).
    using JournalFlusher = bool (*)(HANDLE file);
    static zozad::Seam<JournalFlusher>& JournalFlusherSeam() noexcept;

  private:
    // Where the markers of the users who have had their copy of the legacy
    // entries are kept; no request can name this root.
    static constexpr int32_t kLegacyCopiesRoot = 0x4C434F50;

    // Appends the record to the journal, then applies it: 0 with the record's
    // sequence number, or `failure` / kVaultQuotaExceeded /
    // kVaultStoreUnavailable. Caller holds mutex_.
    ConfigResult AppendLocked(const VaultRecord& record, ConfigResult failure, uint64_t& sequence,
                              bool withinQuota = true);
    // Returns once the record `sequence` is on disk (0), or `failure`. Called
    // without mutex_, so that writers waiting together share one flush. A
    // change that fails here is refused to its writer, though a later flush may
    // still keep it; a change reported with 0 is never lost.
    ConfigResult MakeDurable(ConfigResult appended, uint64_t sequence, ConfigResult failure);
    // Cuts the journal back to its last complete record; false when it cannot.
    bool RepairLocked();
    // The longest the journal may grow with a quota: past it even a compacted
    // journal would hold more than the quota allows.
    uint64_t JournalLimit() const noexcept;
    // With a quota: false when `record`, growing the store by `growth`, is a
    // user's and would pass that user's share or the part of the store that
    // all users together may fill; logged with `refused` (what follows) when
    // given.
    bool WithinUserShares(const VaultRecord& record, uint64_t growth, const wchar_t* refused) const;
    // Rewrites the journal from the tree (see Open); false with the error in
    // rewriteError_. `fullIsState`: a full disk is left to the caller to report.
    bool RewriteLocked(bool fullIsState = false);
    // Enters the full-disk state, logging it once.
    void DiskFullLocked();
    // Opens the journal for appending (caller holds mutex_ and flushMutex_);
    // a length past its last complete record marks a torn tail.
    bool ReopenLocked();
    // Makes the change the tree's rules decided on: its answer, or the record
    // appended (under mutex_, held by `lock`) and made durable (after `lock`
    // is released).
    ConfigResult CommitLocked(const VaultChange& change, std::unique_lock<std::mutex>& lock);
    ConfigResult ReadTree(TreeRead read) override;
    ConfigResult ChangeTree(TreeDecision decide) override;

    const std::wstring path_;
    const uint64_t quotaBytes_;
    std::mutex mutex_;       // the tree and appends
    std::mutex flushMutex_;  // flushes and the journal handle's swap (after mutex_)
    std::atomic<uint64_t> appended_{0};
    uint64_t durable_ = 0;  // under flushMutex_
    VaultTree tree_;
    platform::UniqueFile journal_;
    // Length of the journal's complete records; bytes beyond it are a torn append.
    uint64_t journalBytes_ = 0;
    bool tornTail_ = false;
    bool refused_ = false;   // set once by Open: the journal is not safe to use
    bool opened_ = false;    // set once by Open: the journal was read and rewritten
    bool diskFull_ = false;  // the last append found the disk full (under mutex_)
    // Opened on a full disk with no intact journal: the first write that fits
    // makes one (under mutex_).
    bool freshJournalNeeded_ = false;
    DWORD rewriteError_ = 0;  // why the last rewrite failed (under mutex_)
    size_t recordsSinceRewrite_ = 0;
    std::set<std::wstring> notCopied_;  // told their legacy copy does not fit (under mutex_)
};

}  // namespace veskaccess
