/*
 * Implements the journal-backed store. An in-memory VaultTree holds the entries, and an
 * append-only file records each change. Open replays the file into a fresh tree and then rewrites
 * the file compactly. Each mutating call builds a VaultRecord, takes the mutex, checks the tree,
 * and hands the record to CommitLocked, which appends it to the file before applying it to the
 * tree. Readers take the same mutex and look values up by type, so a value stored with one type
 * reads as missing to the getters of another.
 */
#include "vault_store.h"

#include "core/write_log.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace veskaccess {

using namespace Device::Config;

namespace {

constexpr int32_t kLog = logging::kVESKAccess;

// Reads a whole file into bytes. A file that does not exist counts as success with missing set and
// bytes untouched, so Open replays nothing and starts a new journal. Any other open failure, a
// size over 1 GiB, or a short read counts as failure.
bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& bytes, bool& missing) {
    missing = false;
    platform::UniqueFile f(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
        missing = ::GetLastError() == ERROR_FILE_NOT_FOUND;
        return missing;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(f.get(), &size) || size.QuadPart > (1LL << 30)) return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        // Reads go in chunks of at most 1 MiB so each count fits the DWORD that ReadFile takes.
        const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        // A zero-byte read means the file ended before the size read earlier. Without this check
        // the loop would never finish.
        if (!::ReadFile(f.get(), bytes.data() + done, want, &got, nullptr) || got == 0)
            return false;
        done += got;
    }
    return true;
}

// Writes all n bytes in chunks of at most 1 MiB, advancing by what each call reports. A call that
// writes nothing counts as failure, so the loop cannot spin forever.
bool WriteAll(HANDLE f, const uint8_t* p, size_t n) {
    while (n > 0) {
        DWORD put = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 20));
        if (!::WriteFile(f, p, chunk, &put, nullptr) || put == 0) return false;
        p += put;
        n -= put;
    }
    return true;
}

}  // namespace

CVaultStore::CVaultStore(int32_t kind, std::wstring journalPath)
    : kind_(kind), path_(std::move(journalPath)) {}

bool CVaultStore::Open() {
    // The whole open runs under the mutex, so no request sees the tree or journal while they are
    // being rebuilt.
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> image;
    bool missing = false;
    if (!ReadWholeFile(path_, image, missing)) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::Open",
                 L"Cannot read the store file %s, error %d.", path_.c_str(),
                 static_cast<int>(::GetLastError()));
        return false;
    }
    JournalState state = JournalState::kEmpty;
    VaultTree tree;
    // ReplayJournal returns how many leading bytes held whole records. Everything after the first
    // bad record is dropped, not just that record. For example, in a 1000-byte file whose last
    // good record ends at byte 940, intact is 940 and the log reports 60 dropped bytes.
    const size_t intact = ReplayJournal(
        image.data(), image.size(), [&](VaultRecord&& r) { tree.Apply(r); }, state);
    if (state == JournalState::kForeign) {
        // Keep the unknown file for inspection rather than overwrite it.
        const std::wstring aside = path_ + L".corrupt";
        ::MoveFileExW(path_.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING);
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::Open",
                 L"The store file %s is not a store journal; moved it to %s and started empty.",
                 path_.c_str(), aside.c_str());
    } else if (state == JournalState::kValid && intact < image.size()) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::Open",
                 L"The store file %s ends in a damaged record; dropped the last %d bytes.",
                 path_.c_str(), static_cast<int>(image.size() - intact));
    }
    // The tree is built in a local variable and moved in only after replay. tree_ therefore holds
    // either the replayed entries or, for a foreign file, an empty tree.
    tree_ = std::move(tree);
    // Rewriting at open writes the header for a new file and cuts off any damaged tail. Without
    // it, later appends would follow the garbage, and the next replay, which stops at the first
    // bad frame, would lose them. If the rewrite fails, the store cannot record changes and Open
    // reports false.
    if (!RewriteLocked()) return false;
    WriteLog(kLog, logging::kLevelResult, 0, __LINE__, L"CVaultStore::Open",
             L"Store %d opened from %s with %d entries.", kind_, path_.c_str(),
             static_cast<int>(tree_.EntryCount()));
    return true;
}

// Writes the live entries to a fresh file and swaps it in, so the journal
// holds exactly the current state; then reopens it for appending.
bool CVaultStore::RewriteLocked() {
    // The append handle is closed first because it was opened without delete sharing, which would
    // make the replace below fail.
    journal_.reset();
    // The new image is the header plus the snapshot records, so replaying it rebuilds the current
    // tree and nothing else.
    std::vector<uint8_t> image = JournalHeader();
    for (const auto& r : tree_.Snapshot()) AppendRecord(r, image);
    const std::wstring temp = path_ + L".new";
    {
        platform::UniqueFile f(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
        // The temporary file is flushed before it is moved over the journal. A crash then leaves
        // either the old journal or the complete new one under the journal's name.
        if (!f || !WriteAll(f.get(), image.data(), image.size()) || !::FlushFileBuffers(f.get())) {
            WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::RewriteLocked",
                     L"Cannot write %s, error %d.", temp.c_str(),
                     static_cast<int>(::GetLastError()));
            return false;
        }
    }
    // The rename replaces the journal in a single step, and write-through returns only once the
    // move is on disk.
    if (!::MoveFileExW(temp.c_str(), path_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::RewriteLocked",
                 L"Cannot replace %s, error %d.", path_.c_str(),
                 static_cast<int>(::GetLastError()));
        return false;
    }
    // The journal is reopened for appending only, so every later write lands at the end. If this
    // open fails, journal_ is empty and every later CommitLocked refuses its change.
    journal_.reset(::CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    recordsSinceRewrite_ = 0;
    return journal_.valid();
}

bool CVaultStore::CommitLocked(const VaultRecord& record) {
    // Without an open journal, no change can be made durable, so the write is refused before
    // anything is encoded.
    if (!journal_) return false;
    std::vector<uint8_t> bytes;
    AppendRecord(record, bytes);
    // A write that fails half-way leaves a torn record, which the next replay
    // drops; the change is then reported as failed and not applied.
    if (!WriteAll(journal_.get(), bytes.data(), bytes.size())) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultStore::CommitLocked",
                 L"Cannot append to %s, error %d.", path_.c_str(),
                 static_cast<int>(::GetLastError()));
        return false;
    }
    // The record is applied only after the append succeeded, so the tree never holds a change the
    // journal lacks.
    tree_.Apply(record);
    // Compaction waits until more than 4096 records have been appended and those records also
    // outnumber four times the live entries. With 100 entries it runs at record 4097. With 2000
    // entries it waits for record 8001.
    if (++recordsSinceRewrite_ > 4096 && recordsSinceRewrite_ > 4 * tree_.EntryCount())
        RewriteLocked();
    return true;
}

// Per VaultTree::KeyExists, a path with no components names the root, and roots always exist.
bool CVaultStore::IsSubKeyExisted(int32_t root, const std::wstring& subKey) {
    std::lock_guard lock(mutex_);
    return tree_.KeyExists(root, subKey);
}

ConfigResult CVaultStore::GetSubKeyList(int32_t root, const std::wstring& subKey,
                                        StringList& names) {
    std::lock_guard lock(mutex_);
    // The list is cleared first, so a failed listing leaves it empty. Listing a missing key fails
    // unless the path names the root.
    names.clear();
    return tree_.ListSubKeys(root, subKey, names) ? kConfigOk : kConfigListFailed;
}

ConfigResult CVaultStore::GetSubValueNameList(int32_t root, const std::wstring& subKey,
                                              StringList& names) {
    std::lock_guard lock(mutex_);
    names.clear();
    return tree_.ListValueNames(root, subKey, names) ? kConfigOk : kConfigListFailed;
}

// The key path is the parent plus the name. Empty components are dropped, so subKey "A" with an
// empty name creates "A" itself, and only a path with no components is refused.
ConfigResult CVaultStore::CreateSubKey(int32_t root, const std::wstring& subKey,
                                       const std::wstring& name) {
    VaultRecord r;
    r.op = VaultRecord::kCreateKey;
    r.root = root;
    r.path = subKey + L"\\" + name;
    std::lock_guard lock(mutex_);
    if (SplitKeyPath(r.path).empty()) return kConfigKeyFailed;
    // An existing key succeeds without a record, so repeated creates do not grow the journal.
    if (tree_.KeyExists(root, r.path)) return kConfigOk;
    return CommitLocked(r) ? kConfigOk : kConfigKeyFailed;
}

// Removing a key that is not there succeeds, as it does in the registry store;
// an empty name would mean the parent itself and is refused.
ConfigResult CVaultStore::RemoveSubKey(int32_t root, const std::wstring& subKey,
                                       const std::wstring& name) {
    if (SplitKeyPath(name).empty()) return kConfigKeyFailed;
    VaultRecord r;
    r.op = VaultRecord::kRemoveKey;
    r.root = root;
    r.path = subKey + L"\\" + name;
    std::lock_guard lock(mutex_);
    // No record is written for a missing key, so repeated removals leave the journal unchanged.
    if (!tree_.KeyExists(root, r.path)) return kConfigOk;
    return CommitLocked(r) ? kConfigOk : kConfigKeyFailed;
}

ConfigResult CVaultStore::RemoveValue(int32_t root, const std::wstring& subKey,
                                      const std::wstring& valueName) {
    VaultRecord r;
    r.op = VaultRecord::kRemoveValue;
    r.root = root;
    r.path = subKey;
    r.name = valueName;
    std::lock_guard lock(mutex_);
    // Unlike key removal, removing a value that is not there fails.
    if (!tree_.FindValue(root, subKey, valueName)) return kConfigKeyFailed;
    return CommitLocked(r) ? kConfigOk : kConfigKeyFailed;
}

// Shared by the four typed setters. A set always appends a record, even when the same value is
// already stored. Applying it creates any missing keys along the path.
ConfigResult CVaultStore::SetValue(int32_t root, const std::wstring& subKey,
                                   const std::wstring& name, VaultValue value) {
    VaultRecord r;
    r.op = VaultRecord::kSetValue;
    r.root = root;
    r.path = subKey;
    r.name = name;
    r.value = std::move(value);
    std::lock_guard lock(mutex_);
    return CommitLocked(r) ? kConfigOk : kConfigWriteFailed;
}

// Returns the value only when its stored type matches the requested one. The caller must hold the
// mutex, and the pointer refers into tree_, so it is good only until the lock is released or the
// tree changes.
const VaultValue* CVaultStore::FindLocked(int32_t root, const std::wstring& subKey,
                                          const std::wstring& name, VaultValue::Type type) const {
    const VaultValue* v = tree_.FindValue(root, subKey, name);
    return v && v->type == type ? v : nullptr;
}

ConfigResult CVaultStore::SetIntValue(int32_t root, const std::wstring& subKey,
                                      const std::wstring& valueName, int32_t value) {
    VaultValue v;
    v.type = VaultValue::kInt;
    v.number = value;
    return SetValue(root, subKey, valueName, std::move(v));
}

// value is written only on success. A missing value and a value of another type both give
// kConfigValueMissing and leave value as it was.
ConfigResult CVaultStore::GetIntValue(int32_t root, const std::wstring& subKey,
                                      const std::wstring& valueName, int32_t& value) {
    std::lock_guard lock(mutex_);
    const VaultValue* v = FindLocked(root, subKey, valueName, VaultValue::kInt);
    if (!v) return kConfigValueMissing;
    value = v->number;
    return kConfigOk;
}

ConfigResult CVaultStore::SetStringValue(int32_t root, const std::wstring& subKey,
                                         const std::wstring& valueName, const std::wstring& value) {
    VaultValue v;
    v.type = VaultValue::kString;
    v.text = value;
    return SetValue(root, subKey, valueName, std::move(v));
}

// The text is copied out while the lock is held, since the tree entry may change as soon as the
// lock is released.
ConfigResult CVaultStore::GetStringValue(int32_t root, const std::wstring& subKey,
                                         const std::wstring& valueName, std::wstring& value) {
    std::lock_guard lock(mutex_);
    const VaultValue* v = FindLocked(root, subKey, valueName, VaultValue::kString);
    if (!v) return kConfigValueMissing;
    value = v->text;
    return kConfigOk;
}

ConfigResult CVaultStore::SetBinaryValue(int32_t root, const std::wstring& subKey,
                                         const std::wstring& valueName, const ByteList& value) {
    VaultValue v;
    v.type = VaultValue::kBinary;
    v.bytes = value;
    return SetValue(root, subKey, valueName, std::move(v));
}

// The bytes are copied rather than referenced, for the same reason as the string read.
ConfigResult CVaultStore::GetBinaryValue(int32_t root, const std::wstring& subKey,
                                         const std::wstring& valueName, ByteList& value) {
    std::lock_guard lock(mutex_);
    const VaultValue* v = FindLocked(root, subKey, valueName, VaultValue::kBinary);
    if (!v) return kConfigValueMissing;
    value = v->bytes;
    return kConfigOk;
}

ConfigResult CVaultStore::SetMultiStringValue(int32_t root, const std::wstring& subKey,
                                              const std::wstring& valueName,
                                              const StringList& value) {
    VaultValue v;
    v.type = VaultValue::kMultiString;
    v.list = value;
    return SetValue(root, subKey, valueName, std::move(v));
}

// The list is replaced by the stored one on success and left untouched otherwise.
ConfigResult CVaultStore::GetMultiStringValue(int32_t root, const std::wstring& subKey,
                                              const std::wstring& valueName, StringList& value) {
    std::lock_guard lock(mutex_);
    const VaultValue* v = FindLocked(root, subKey, valueName, VaultValue::kMultiString);
    if (!v) return kConfigValueMissing;
    value = v->list;
    return kConfigOk;
}

}  // namespace veskaccess
