#include "vault_service/vault_store.h"

#include "core/names.h"
#include "core/vault_results.h"
#include "core/write_log.h"
#include "platform/file_ops.h"
#include "vault/journal_format.h"
#include "vault/key_path.h"
#include "vault/request_handler.h"
#include "vault_service/journal_access.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace veskaccess {

using namespace Device::Config;

namespace {

constexpr int32_t kLog = logging::kVESKAccess;
constexpr wchar_t kSystemSid[] = L"S-1-5-18";

// What reading a journal file found.
struct JournalScan {
    bool readable = false;
    bool missing = false;
    JournalState state = JournalState::kEmpty;
    uint64_t size = 0;    // the file's length
    uint64_t intact = 0;  // the length of its header and intact records
};

// Reads the journal a piece at a time, handing each intact record to `sink`:
// memory holds one piece and at most one record, whatever the file's length.
JournalScan ScanJournal(const std::wstring& path, const std::function<void(VaultRecord&&)>& sink) {
    JournalScan scan;
    platform::UniqueFile f(platform::Files().createFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                        nullptr, OPEN_EXISTING,
                                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
        scan.missing = scan.readable = ::GetLastError() == ERROR_FILE_NOT_FOUND;
        return scan;
    }
    LARGE_INTEGER size{};
    if (!platform::Files().getFileSizeEx(f.get(), &size)) return scan;
    scan.size = static_cast<uint64_t>(size.QuadPart);
    constexpr size_t kPiece = 1u << 20;
    std::vector<uint8_t> pending;
    uint64_t read = 0;
    bool header = true, damaged = false;
    while (read < scan.size && !damaged) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(scan.size - read, kPiece));
        const size_t at = pending.size();
        pending.resize(at + want);
        DWORD got = 0;
        if (!platform::Files().readFile(f.get(), pending.data() + at, static_cast<DWORD>(want),
                                        &got, nullptr) ||
            got == 0)
            return scan;
        pending.resize(at + got);
        read += got;
        size_t used = 0;
        if (header) {
            if (pending.size() < JournalHeaderSize() && read < scan.size) continue;
            scan.state = HeaderState(pending.data(), pending.size());
            if (scan.state != JournalState::kValid) break;
            used = JournalHeaderSize();
            header = false;
        }
        used += ReplayRecords(pending.data() + used, pending.size() - used, sink, damaged);
        scan.intact += used;
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    }
    scan.readable = true;
    return scan;
}

// A name for the copy of a damaged journal that no earlier copy has taken.
std::wstring AsideName(const std::wstring& path) {
    SYSTEMTIME t{};
    ::GetSystemTime(&t);
    wchar_t stamp[32];
    _snwprintf(stamp, 32, L"%04u%02u%02uT%02u%02u%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour,
               t.wMinute, t.wSecond);
    stamp[31] = L'\0';
    std::wstring name = path + L".damaged-" + stamp;
    for (int i = 1; ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
        name = path + L".damaged-" + stamp + L"-" + std::to_wstring(i);
    return name;
}

bool IsDiskFull(DWORD error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

bool WriteAll(HANDLE f, const uint8_t* p, size_t n) {
    while (n > 0) {
        DWORD put = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 20));
        if (!platform::Files().writeFile(f, p, chunk, &put, nullptr) || put == 0) return false;
        p += put;
        n -= put;
    }
    return true;
}

}  // namespace

zozad::Seam<CVaultStore::JournalWriter>& CVaultStore::JournalWriterSeam() noexcept {
    static zozad::Seam<JournalWriter> seam(&WriteAll);
    return seam;
}

namespace {
bool FlushToDisk(HANDLE file) {
    return platform::Files().flushFileBuffers(file) != 0;
}
}  // namespace

zozad::Seam<CVaultStore::JournalFlusher>& CVaultStore::JournalFlusherSeam() noexcept {
    static zozad::Seam<JournalFlusher> seam(&FlushToDisk);
    return seam;
}

bool CVaultStore::WithinUserShares(const VaultRecord& record, uint64_t growth,
                                   const wchar_t* refused) const {
    if (record.root != kUserPartitionRoot) return true;
    std::wstring_view user;
    for (const std::wstring_view part : KeyPath(record.path)) {
        user = part;
        break;
    }
    // SYSTEM's part, like the machine root, may use the reserve.
    if (user.empty() || zozad::EqualsIgnoreCase(user, kSystemSid)) return true;
    const uint64_t share = quotaBytes_ / vesk::kVaultUserShareDivisor;
    const uint64_t allUsers = quotaBytes_ - quotaBytes_ / vesk::kVaultUsersReserveDivisor;
    const uint64_t own = tree_.UsageBelow(kUserPartitionRoot, user);
    const uint64_t users = tree_.UsageOfKeysUnder(kUserPartitionRoot) -
                           tree_.UsageBelow(kUserPartitionRoot, kSystemSid);
    if (own + growth <= share && users + growth <= allUsers) return true;
    if (refused)
        WriteLog(kLog, logging::kLevelFailure, 0, __LINE__, L"CVaultStore::AppendLocked",
                 L"Store %d: %s has used its share (%d of %d KiB; users together %d of %d KiB); "
                 L"%s.",
                 Kind(), std::wstring(user).c_str(), static_cast<int>(own >> 10),
                 static_cast<int>(share >> 10), static_cast<int>(users >> 10),
                 static_cast<int>(allUsers >> 10), refused);
    return false;
}

uint64_t CVaultStore::JournalLimit() const noexcept {
    return 2 * quotaBytes_ + kCompactionSlackBytes + (2u << 20);
}

CVaultStore::CVaultStore(int32_t kind, std::wstring journalPath, uint64_t quotaBytes)
    : CVaultTreeStore(kind), path_(std::move(journalPath)), quotaBytes_(quotaBytes) {}

bool CVaultStore::Open() {
    std::lock_guard lock(mutex_);
    // Whoever else could write the journal (or replace it in its folder)
    // could change what the service tells every caller: such a store is left
    // alone and refuses every request until an administrator fixes it.
    const std::wstring folder = path_.substr(0, path_.find_last_of(L'\\') + 1);
    std::wstring why;
    const bool journalExists = ::GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES;
    if ((!folder.empty() && !OnlyTrustedCanWrite(folder, why)) ||
        (journalExists && !OnlyTrustedCanWrite(path_, why))) {
        refused_ = true;
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::Open",
                 L"Store %d refuses every request: %s is not safe, %s.", Kind(),
                 (journalExists ? path_ : folder).c_str(), why.c_str());
        return true;
    }
    VaultTree tree;
    const JournalScan scan = ScanJournal(path_, [&](VaultRecord&& r) { tree.Apply(r); });
    if (!scan.readable) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::Open",
                 L"Cannot read the store file %s, error %d.", path_.c_str(),
                 static_cast<int>(::GetLastError()));
        return false;
    }
    if (scan.state == JournalState::kForeign) {
        // Keep the unknown file for inspection rather than overwrite it.
        const std::wstring aside = path_ + L".corrupt";
        if (!platform::Files().moveFileEx(path_.c_str(), aside.c_str(),
                                          MOVEFILE_REPLACE_EXISTING)) {
            WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::Open",
                     L"The store file %s is not a store journal and cannot be moved to %s, "
                     L"error %d; left as it is.",
                     path_.c_str(), aside.c_str(), static_cast<int>(::GetLastError()));
            return false;
        }
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::Open",
                 L"The store file %s is not a store journal; moved it to %s and started empty.",
                 path_.c_str(), aside.c_str());
    } else if (scan.state == JournalState::kValid && scan.intact < scan.size) {
        // The compaction below drops what follows the damage: keep the whole
        // file for inspection first, and do not touch it if that fails.
        const std::wstring aside = AsideName(path_);
        if (!platform::Files().copyFile(path_.c_str(), aside.c_str(), TRUE)) {
            WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::Open",
                     L"The store file %s holds a damaged record and cannot be copied to %s, "
                     L"error %d; left as it is.",
                     path_.c_str(), aside.c_str(), static_cast<int>(::GetLastError()));
            return false;
        }
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::Open",
                 L"The store file %s ends in a damaged record; dropped the last %d bytes "
                 L"(the whole file is kept as %s).",
                 path_.c_str(), static_cast<int>(scan.size - scan.intact), aside.c_str());
    }
    tree_ = std::move(tree);
    // Until a rewrite replaces it, the journal in use is the one just read.
    journalBytes_ = scan.state == JournalState::kValid ? scan.intact : 0;
    if (!RewriteLocked(true)) {
        if (!IsDiskFull(rewriteError_)) return false;
        // A full disk does not keep the store from serving what it holds:
        // appends go on at the end of an intact journal once space returns;
        // any other (none yet, or set aside) is made fresh by the first write.
        freshJournalNeeded_ = scan.state != JournalState::kValid;
        if (!freshJournalNeeded_) {
            std::lock_guard flushing(flushMutex_);
            if (!ReopenLocked()) return false;
        }
        DiskFullLocked();
    }
    opened_ = true;
    WriteLog(kLog, logging::kLevelResult, 0, __LINE__, L"CVaultStore::Open",
             L"Store %d opened from %s with %d entries.", Kind(), path_.c_str(),
             static_cast<int>(tree_.EntryCount()));
    return true;
}

// Writes the live entries to a fresh file and swaps it in, so the journal
// holds exactly the current state; then reopens it for appending. Until the
// fresh file is complete and flushed, the journal in use stays as it is.
bool CVaultStore::RewriteLocked(bool fullIsState) {
    const std::wstring temp = path_ + L".new";
    rewriteError_ = 0;
    uint64_t written = 0;
    {
        platform::UniqueFile f(platform::Files().createFile(temp.c_str(), GENERIC_WRITE, 0, nullptr,
                                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                            nullptr));
        // Written a piece at a time: memory holds the live entries once, not
        // a second time as the file's image.
        constexpr size_t kPiece = 1u << 20;
        std::vector<uint8_t> piece = JournalHeader();
        bool ok = static_cast<bool>(f);
        auto put = [&] {
            ok = ok && WriteAll(f.get(), piece.data(), piece.size());
            written += piece.size();
            piece.clear();
        };
        for (const auto& r : tree_.Snapshot()) {
            if (!ok) break;
            AppendRecord(r, piece);
            if (piece.size() >= kPiece) put();
        }
        put();
        if (!ok || !platform::Files().flushFileBuffers(f.get())) {
            rewriteError_ = ::GetLastError();
            if (!fullIsState || !IsDiskFull(rewriteError_))
                WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::RewriteLocked",
                         L"Cannot write %s, error %d.", temp.c_str(),
                         static_cast<int>(rewriteError_));
            f.reset();
            platform::Files().deleteFile(temp.c_str());
            return false;
        }
    }
    // The journal is held without delete sharing, so it is closed for the swap;
    // flushes wait meanwhile (the fresh file is on disk already).
    std::lock_guard flushing(flushMutex_);
    journal_.reset();
    const bool swapped =
        platform::Files().moveFileEx(temp.c_str(), path_.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!swapped) {
        rewriteError_ = ::GetLastError();
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::RewriteLocked",
                 L"Cannot replace %s, error %d.", path_.c_str(), static_cast<int>(rewriteError_));
        platform::Files().deleteFile(temp.c_str());
    }
    if (swapped) {
        // The fresh file is the journal now, whether or not it opens below.
        recordsSinceRewrite_ = 0;
        journalBytes_ = written;
        durable_ = appended_.load();
    }
    // Otherwise the old journal stays: its complete records end where they ended.
    return ReopenLocked() && swapped;
}

bool CVaultStore::ReopenLocked() {
    journal_.reset(platform::Files().createFile(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!journal_ || !platform::Files().getFileSizeEx(journal_.get(), &size)) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::ReopenLocked",
                 L"Cannot open %s, error %d; writes are refused until it opens.", path_.c_str(),
                 static_cast<int>(::GetLastError()));
        journal_.reset();
        return false;
    }
    tornTail_ = static_cast<uint64_t>(size.QuadPart) != journalBytes_;
    return true;
}

bool CVaultStore::RepairLocked() {
    if (!tornTail_) return true;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(journalBytes_);
    if (!journal_ || !platform::Files().setFilePointerEx(journal_.get(), at, nullptr, FILE_BEGIN) ||
        !platform::Files().setEndOfFile(journal_.get()) ||
        !platform::Files().flushFileBuffers(journal_.get())) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::RepairLocked",
                 L"Cannot cut %s back to its last complete record, error %d; writes are refused.",
                 path_.c_str(), static_cast<int>(::GetLastError()));
        return false;
    }
    tornTail_ = false;
    return true;
}

ConfigResult CVaultStore::AppendLocked(const VaultRecord& record, ConfigResult failure,
                                       uint64_t& sequence, bool withinQuota) {
    if (freshJournalNeeded_) {
        // The store opened on a full disk without a journal to append to.
        if (!RewriteLocked(true)) {
            if (!IsDiskFull(rewriteError_))
                return static_cast<ConfigResult>(vesk::kVaultStoreUnavailable);
            DiskFullLocked();
            return static_cast<ConfigResult>(vesk::kVaultDiskFull);
        }
        freshJournalNeeded_ = false;
    }
    if (!journal_ && opened_) {
        // A compaction could not open the journal again: retried here, so the
        // store recovers once the file can be opened.
        std::lock_guard flushing(flushMutex_);
        ReopenLocked();
    }
    if (!journal_ || !RepairLocked())
        return static_cast<ConfigResult>(vesk::kVaultStoreUnavailable);
    if (quotaBytes_ != 0 && withinQuota) {
        const uint64_t growth = tree_.GrowthOf(record);
        if (growth > 0 && tree_.UsageBytes() + growth > quotaBytes_) {
            WriteLog(kLog, logging::kLevelFailure, 0, __LINE__, L"CVaultStore::AppendLocked",
                     L"Store %d is full (%d of %d KiB); refused a change.", Kind(),
                     static_cast<int>(tree_.UsageBytes() >> 10),
                     static_cast<int>(quotaBytes_ >> 10));
            return static_cast<ConfigResult>(vesk::kVaultQuotaExceeded);
        }
        if (growth > 0 && !WithinUserShares(record, growth, L"refused a change"))
            return static_cast<ConfigResult>(vesk::kVaultUserQuotaExceeded);
    }
    std::vector<uint8_t> bytes;
    AppendRecord(record, bytes);
    if (quotaBytes_ != 0 && journalBytes_ + bytes.size() > JournalLimit()) {
        // The journal counts against the quota too: compacted first, and
        // refused only when even the compacted journal has no room.
        RewriteLocked();
        if (journalBytes_ + bytes.size() > JournalLimit()) {
            WriteLog(kLog, logging::kLevelFailure, 0, __LINE__, L"CVaultStore::AppendLocked",
                     L"The journal of store %d is full (%d KiB); refused a change.", Kind(),
                     static_cast<int>(journalBytes_ >> 10));
            return static_cast<ConfigResult>(vesk::kVaultQuotaExceeded);
        }
    }
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(journalBytes_);
    if (!platform::Files().setFilePointerEx(journal_.get(), at, nullptr, FILE_BEGIN) ||
        !JournalWriterSeam().Get()(journal_.get(), bytes.data(), bytes.size())) {
        const DWORD error = ::GetLastError();
        const bool full = IsDiskFull(error);
        if (!full)
            WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::AppendLocked",
                     L"Cannot append to %s, error %d.", path_.c_str(), static_cast<int>(error));
        else
            DiskFullLocked();
        // Whatever part of the record reached the file must go before the
        // next record follows it.
        tornTail_ = true;
        RepairLocked();
        return full ? static_cast<ConfigResult>(vesk::kVaultDiskFull) : failure;
    }
    if (diskFull_) {
        diskFull_ = false;
        WriteLog(kLog, logging::kLevelError, 0, __LINE__, L"CVaultStore::AppendLocked",
                 L"Store %d: the disk holding %s has space again; writes are accepted.", Kind(),
                 path_.c_str());
    }
    journalBytes_ += bytes.size();
    tree_.Apply(record);
    sequence = appended_.fetch_add(1) + 1;
    // Compacted once the journal holds much more than the live entries: by
    // size, so that overwriting one large value again and again cannot grow
    // it without bound, and by count for many small overwrites.
    if (journalBytes_ > 2 * tree_.UsageBytes() + kCompactionSlackBytes ||
        (++recordsSinceRewrite_ > 4096 && recordsSinceRewrite_ > 4 * tree_.EntryCount()))
        RewriteLocked();
    return kConfigOk;
}

void CVaultStore::DiskFullLocked() {
    // A state, not an event: said once, and every write tries again.
    if (diskFull_) return;
    diskFull_ = true;
    WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::AppendLocked",
             L"Store %d: the disk holding %s is full; writes are refused until space "
             L"returns, reads are served.",
             Kind(), path_.c_str());
}

// One flush covers every record appended before it, so writers that wait
// here together share it.
ConfigResult CVaultStore::MakeDurable(ConfigResult appended, uint64_t sequence,
                                      ConfigResult failure) {
    if (appended != kConfigOk) return appended;
    std::lock_guard lock(flushMutex_);
    if (durable_ >= sequence) return kConfigOk;
    const uint64_t target = appended_.load();
    if (!journal_ || !JournalFlusherSeam().Get()(journal_.get())) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::MakeDurable",
                 L"Cannot flush %s, error %d.", path_.c_str(), static_cast<int>(::GetLastError()));
        return failure;
    }
    durable_ = target;
    return kConfigOk;
}

void CVaultStore::CopyLegacyRoot(int32_t legacyRoot, int32_t partitionRoot,
                                 const std::wstring& user) {
    if (refused_ || user.empty()) return;
    uint64_t sequence = 0;
    size_t copied = 0;
    {
        std::lock_guard lock(mutex_);
        // Once per user, across restarts: the marker says the copy was made.
        if (tree_.KeyExists(kLegacyCopiesRoot, user)) return;
        if (tree_.ListedBytes(legacyRoot, L"", true) == 0 &&
            tree_.ListedBytes(legacyRoot, L"", false) == 0)
            return;
        std::vector<VaultRecord> copies;
        VaultTree copyAlone;  // what the copy alone weighs
        for (auto& r : tree_.Snapshot()) {
            if (r.root != legacyRoot) continue;
            r.root = partitionRoot;
            r.path = r.path.empty() ? user : user + L"\\" + r.path;
            copyAlone.Apply(r);
            copies.push_back(std::move(r));
        }
        // The copy counts against the user's share and the store's quota like
        // the user's own writes, so that many users' copies cannot take the
        // room kept for the machine root and SYSTEM. One that does not fit is
        // not made (no marker: it is made once it fits).
        const uint64_t cost = copyAlone.UsageBytes();
        VaultRecord probe;
        probe.op = VaultRecord::kCreateKey;
        probe.root = partitionRoot;
        probe.path = user;
        if (quotaBytes_ != 0 &&
            (tree_.UsageBytes() + cost > quotaBytes_ || !WithinUserShares(probe, cost, nullptr))) {
            if (notCopied_.insert(user).second)
                WriteLog(kLog, logging::kLevelFailure, 0, __LINE__, L"CVaultStore::CopyLegacyRoot",
                         L"Store %d: the %d current-user entries from before users were kept "
                         L"apart (%d KiB) do not fit in what %s may still use; no copy is made.",
                         Kind(), static_cast<int>(copies.size()), static_cast<int>(cost >> 10),
                         user.c_str());
            return;
        }
        VaultRecord marker;
        marker.op = VaultRecord::kCreateKey;
        marker.root = kLegacyCopiesRoot;
        marker.path = user;
        copies.push_back(std::move(marker));
        // The marker goes last: a failure half-way leaves no marker, and the
        // next request makes the copy again (the copies are simply rewritten).
        for (const auto& r : copies)
            if (AppendLocked(r, kConfigWriteFailed, sequence, r.root != kLegacyCopiesRoot) !=
                kConfigOk)
                return;
        copied = copies.size() - 1;
    }
    if (MakeDurable(kConfigOk, sequence, kConfigWriteFailed) != kConfigOk) return;
    WriteLog(kLog, logging::kLevelError, 0, __LINE__, L"CVaultStore::CopyLegacyRoot",
             L"Store %d: %s received a copy of the %d current-user entries from before users "
             L"were kept apart.",
             Kind(), user.c_str(), static_cast<int>(copied));
}

ConfigResult CVaultStore::ReadTree(TreeRead read) {
    if (refused_) return static_cast<ConfigResult>(vesk::kVaultStoreUnavailable);
    std::lock_guard lock(mutex_);
    return read(tree_);
}

ConfigResult CVaultStore::CommitLocked(const VaultChange& change,
                                       std::unique_lock<std::mutex>& lock) {
    if (!change.append) return change.answer;
    uint64_t sequence = 0;
    const ConfigResult result = AppendLocked(change.record, change.failure, sequence);
    lock.unlock();
    return MakeDurable(result, sequence, change.failure);
}

ConfigResult CVaultStore::ChangeTree(TreeDecision decide) {
    if (refused_) return static_cast<ConfigResult>(vesk::kVaultStoreUnavailable);
    std::unique_lock lock(mutex_);
    return CommitLocked(decide(tree_), lock);
}

}  // namespace veskaccess
