#include "log/log_writer.h"

#include "core/log_file_parser.h"
#include "core/log_line.h"
#include "core/log_record.h"
#include "core/write_log.h"
#include "location/config_root.h"
#include "location/registry_primitives.h"
#include "log/debug_output.h"
#include "log/event_report.h"
#include "log/log_test_hooks.h"
#include "platform/file_ops.h"
#include "platform/mutex_guard.h"
#include "platform/plain_file.h"
#include "platform/unique_resource.h"
#include "platform/windows_version.h"

#include <algorithm>
#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <new>
#include <span>
#include <vector>

namespace logging {

// What a writer keeps. Every setting is an atomic that a log call loads once.
struct CLogWriter::State {
    int32_t initialised = 0;
    int32_t componentId = 0;
    const Device::Config::DeploymentOption* component = nullptr;
    // Set once: the installation directory never changes within a process,
    // and a string re-assigned while other threads read it would be a data race.
    std::wstring logDirectory;
    std::atomic<int32_t> callCounter{0};
    std::atomic<int32_t> logLevel{1};
    std::atomic<int32_t> fileSizeKiB{1024};
    std::atomic<int32_t> obfuscation{0};
    std::atomic<int32_t> fileCount{10};
    std::atomic<int32_t> settingsGuard{0};
    std::atomic<int32_t> syncEnabled{1};
    // The format (0 plain, 1 scrambled) whose current file's end was checked
    // for a line cut off by a writer that died in the middle of it (see
    // CutToWholeLines); -1: none yet.
    std::atomic<int32_t> endChecked{-1};
    platform::UniqueHandle mutex;
};

namespace {

// The job for one line, filled from the writer's settings at the time of the call.
struct CLogEntry {
    const Device::Config::DeploymentOption* component = nullptr;
    bool scrambled = false;
    int32_t fileSizeKiB = 0;
    int32_t fileCount = 0;
    bool syncEnabled = true;
    std::wstring logDirectory;
    std::wstring stamp;  // rotation stamp from the time of the call
    std::wstring line;
    HANDLE mutex = nullptr;  // the writer's; the writer outlives every entry
    // The log call already owns the mutex when it hands the entry over. Taking
    // it a second time would only count the ownership up and down again (two
    // server round trips under Wine), so the write step takes it only when its
    // caller does not hold it.
    bool mutexHeld = false;
    // Cut a line that another writer left unfinished off the end of the file first.
    bool checkEnd = false;
};

std::wstring SettingsKeyPath(const Device::Config::DeploymentOption& component) {
    std::wstring key = Device::Config::GetConfigRoot();
    if (key.empty()) return key;
    if (key.back() != L'\\') key += L'\\';
    key += component.settingsKey;
    return key;
}

LogTime ToLogTime(const SYSTEMTIME& st) {
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

// The log folder is written by ordinary processes too, and the service writes,
// renames and deletes in it as SYSTEM: every file is opened as itself, never
// through a link someone planted there, and used only when it is a plain file.
platform::UniqueFile OpenLogFile(const std::wstring& path) {
    return platform::OpenPlainFile(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
}

// Appends one line in the file's format, after the byte order mark when the
// file is empty. Returns the size of the file afterwards, or -1.
int64_t AppendLine(HANDLE file, std::wstring_view text, bool scrambled) {
    // Moving to the end also tells whether the file is empty.
    LARGE_INTEGER zero{}, end{};
    if (!platform::Files().setFilePointerEx(file, zero, &end, FILE_END)) return -1;
    std::vector<uint8_t> bytes;
    if (end.QuadPart == 0) bytes.assign(std::begin(kByteOrderMark), std::end(kByteOrderMark));
    const std::vector<uint8_t> body =
        scrambled ? EncodeScrambledRecord(text) : EncodePlainLine(text);
    bytes.insert(bytes.end(), body.begin(), body.end());
    DWORD written = 0;
    if (!platform::Files().writeFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                     nullptr) ||
        written != bytes.size()) {
        // A part of a line (a full disk takes what fits) would tear the file
        // for its reader: what reached it is cut off again, so the file holds
        // whole lines only and the next line starts where this one did.
        const DWORD error = ::GetLastError();
        if (platform::Files().setFilePointerEx(file, end, nullptr, FILE_BEGIN))
            platform::Files().setEndOfFile(file);
        ::SetLastError(error);
    }
    LARGE_INTEGER size{};
    if (!platform::Files().getFileSizeEx(file, &size)) return -1;
    return size.QuadPart;
}

// A writer whose process ended in the middle of a line (the disk took a part
// of its write and nobody cut it off again) leaves the start of that line at
// the end of the file, and the next line would run on from it: one damaged
// line for the reader, and an unreadable stretch in the middle of a scrambled
// file. Before its first line, and after it found the mutex abandoned by a
// writer that died holding it, a writer cuts the current file back to the end
// of its last whole line. A plain file that ends in a line end is whole
// already; otherwise the file is read through once.
// True once the end is whole (cut where it was not); false when it could not
// be checked, to be tried again on the next line.
bool CutToWholeLines(HANDLE file, bool scrambled) noexcept {
    LARGE_INTEGER size{};
    if (!platform::Files().getFileSizeEx(file, &size)) return false;
    const uint64_t length = static_cast<uint64_t>(size.QuadPart);
    LARGE_INTEGER at{};
    if (length == 0) return true;
    if (length < sizeof kByteOrderMark) {
        // A part of the byte order mark: the file starts again.
        return platform::Files().setFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
               platform::Files().setEndOfFile(file);
    }
    DWORD got = 0;
    if (!scrambled && length >= 6) {
        uint8_t tail[4] = {};
        at.QuadPart = size.QuadPart - 4;
        if (!platform::Files().setFilePointerEx(file, at, nullptr, FILE_BEGIN) ||
            !platform::Files().readFile(file, tail, 4, &got, nullptr) || got != 4)
            return false;
        if (tail[0] == 0x0D && tail[1] == 0 && tail[2] == 0x0A && tail[3] == 0) return true;
    }
    try {
        LogFileParser parser(scrambled ? LogFileFormat::kScrambled : LogFileFormat::kPlain);
        at.QuadPart = 0;
        if (!platform::Files().setFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
        std::vector<uint8_t> piece(64u << 10);
        for (uint64_t read = 0; read < length; read += got) {
            got = 0;
            if (!platform::Files().readFile(file, piece.data(), static_cast<DWORD>(piece.size()),
                                            &got, nullptr) ||
                got == 0)
                return false;
            parser.Feed(std::span<const uint8_t>(piece.data(), got));
            parser.TakeItems();  // only what reaches the end matters
        }
        // What the file ends with comes out at the end: a damaged or cut-off
        // stretch that runs to the end is what a dead writer left.
        parser.Finish();
        const std::vector<LogReadItem> items = parser.TakeItems();
        uint64_t whole = length;
        bool cutOff = false;
        for (auto item = items.rbegin();
             item != items.rend() && item->offset + item->length == length; ++item) {
            cutOff = cutOff || item->kind == LogReadItem::Kind::kDamage;
            whole = std::min<uint64_t>(whole, item->offset);
        }
        if (!cutOff) return true;
        at.QuadPart = static_cast<LONGLONG>(std::max<uint64_t>(whole, sizeof kByteOrderMark));
        return platform::Files().setFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
               platform::Files().setEndOfFile(file);
    } catch (...) {
        return false;  // out of memory: the line is written all the same
    }
}

std::wstring Format(const wchar_t* format, ...) {
    std::wstring text(4 * 32768 + 256, L'\0');
    va_list args;
    va_start(args, format);
    const int n = _vsnwprintf(text.data(), text.size() - 1, format, args);
    va_end(args);
    text.resize(n < 0 ? text.size() - 1 : static_cast<size_t>(n));
    return text;
}

std::vector<LogFileInfo> ListLogFiles(const std::wstring& pattern) {
    std::vector<LogFileInfo> files;
    WIN32_FIND_DATAW data;
    platform::UniqueFind find(platform::Files().findFirstFile(pattern.c_str(), &data));
    if (!find) return files;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const uint64_t created = (static_cast<uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) |
                                 data.ftCreationTime.dwLowDateTime;
        files.push_back({data.cFileName, created});
    } while (::FindNextFileW(find.get(), &data));
    return files;
}

void Prune(const CLogEntry& e) {
    const std::wstring& name = e.component->componentName;
    const std::vector<LogFileInfo> files =
        ListLogFiles(PruneSearchPattern(e.logDirectory, name, e.scrambled));
    for (size_t i : FilesToPrune(files, name, LogExtension(e.scrambled), e.fileCount)) {
        std::wstring path = e.logDirectory;
        path += L'\\';
        path += files[i].name;
        // A failed deletion is left for the next rotation; a link is never followed.
        platform::DeletePlainFile(path.c_str());
    }
}

void Rotate(const CLogEntry& e, const std::wstring& current) {
    const std::wstring rotated =
        RotatedLogPath(e.logDirectory, e.component->componentName, e.stamp, e.scrambled);
    const BOOL moved = platform::RenamePlainFile(current.c_str(), rotated.c_str());
    const DWORD error = ::GetLastError();
    platform::UniqueFile file = OpenLogFile(current);
    if (!file) {
        DebugOutput(L"Log File Handle could not be obtained");
        return;
    }
    const std::wstring notice =
        moved ? Format(L"Log file %s renamed to %s\n", current.c_str(), rotated.c_str())
              : Format(L"Log file %s rename to %s failed, winerr %d", current.c_str(),
                       rotated.c_str(), static_cast<int>(error));
    AppendLine(file.get(), notice, e.scrambled);
    file.reset();
    Prune(e);
}

// True when the line went to the current file and its end was checked (when asked).
bool WriteLogEntry(std::unique_ptr<CLogEntry> e) noexcept {
    // Releases only what this step took.
    const platform::MutexGuard hold =
        e->mutexHeld ? platform::MutexGuard() : platform::MutexGuard(e->mutex, kLogMutexWaitMs);
    if (hold.WaitResult() == WAIT_TIMEOUT) {
        DebugOutput(L"Timeout when waiting to acquire mutex");
        return false;
    }
    try {
        const std::wstring current =
            CurrentLogPath(e->logDirectory, e->component->componentName, e->scrambled);
        platform::UniqueFile file = OpenLogFile(current);
        if (!file) {
            DebugOutput(L"Log File Handle could not be obtained");
            return false;
        }
        // Only under the mutex: without it another writer may be in the middle
        // of its line.
        const bool locked = e->mutexHeld || hold.Owned();
        const bool endChecked = !(e->checkEnd || hold.WaitResult() == WAIT_ABANDONED) ||
                                (locked && CutToWholeLines(file.get(), e->scrambled));
        const int64_t size = AppendLine(file.get(), e->line, e->scrambled);
        file.reset();
        if (size > static_cast<int64_t>(e->fileSizeKiB) * 1024) Rotate(*e, current);
        return endChecked;
    } catch (...) {
        // Out of memory: the line is lost, the caller is not disturbed.
        return false;
    }
}

}  // namespace

std::wstring SessionText() {
    if (IsWindowsVersion6() || ::GetSystemMetrics(SM_REMOTESESSION) != 0) {
        static const std::wstring sessionId = [] {
            platform::UniqueHandle token;
            DWORD session = 0;
            DWORD size = sizeof(session);
            if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()) ||
                !::GetTokenInformation(token.get(), TokenSessionId, &session, size, &size))
                return std::wstring(L"xx");
            wchar_t text[16];
            std::swprintf(text, 16, L"%x", static_cast<unsigned>(session));
            return std::wstring(text);
        }();
        return sessionId;
    }
    platform::UniqueHandle lusp(::OpenEventW(SYNCHRONIZE, FALSE, L"Local\\LUSPEnabled"));
    if (!lusp) return {};
    wchar_t name[256] = {};
    DWORD needed = 0;
    if (!::GetUserObjectInformationW(::GetThreadDesktop(::GetCurrentThreadId()), UOI_NAME, name,
                                     sizeof(name) - sizeof(wchar_t), &needed))
        return {};
    return name;
}

CLogWriter::CLogWriter(int32_t componentId) : state_(std::make_unique<State>()) {
    state_->componentId = componentId;
    state_->component = &Device::Config::GetDeploymentOption(componentId);
    state_->logDirectory = Device::Config::GetInstallDirectory() + L"\\logs\\";
    ReadSettings();
    const std::wstring mutexName = L"Global\\" + state_->component->componentName + L"_LogMutex";
    state_->mutex.reset(::CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    state_->initialised = 1;
}

CLogWriter::~CLogWriter() = default;

const std::wstring& CLogWriter::LogDirectory() const noexcept {
    return state_->logDirectory;
}

const std::wstring& CLogWriter::ComponentName() const noexcept {
    return state_->component->componentName;
}

CLogWriter::Settings CLogWriter::CurrentSettings() const noexcept {
    return {state_->logLevel.load(), state_->fileSizeKiB.load(), state_->obfuscation.load(),
            state_->fileCount.load(), state_->syncEnabled.load()};
}

void CLogWriter::ReadSettings() noexcept {
    int32_t idle = 0;
    if (!state_->settingsGuard.compare_exchange_strong(idle, 1)) return;
    try {
        const std::wstring key = SettingsKeyPath(*state_->component);
        if (!key.empty()) {
            // One key open for all five: this runs on every tenth log call.
            Device::Config::DwordRead reads[] = {{L"LogLevel"},
                                                 {L"LogFileSize"},
                                                 {L"LogObfuscationEnabled"},
                                                 {L"LogFileCount"},
                                                 {L"LogSyncEnabled"}};
            std::atomic<int32_t>* const fields[] = {&state_->logLevel, &state_->fileSizeKiB,
                                                    &state_->obfuscation, &state_->fileCount,
                                                    &state_->syncEnabled};
            static_assert(std::size(reads) == std::size(fields));
            Device::Config::ReadRegistryDwords(HKEY_LOCAL_MACHINE, key, reads, std::size(reads));
            for (size_t i = 0; i < std::size(reads); ++i)
                if (reads[i].read) fields[i]->store(static_cast<int32_t>(reads[i].value));
        }
    } catch (...) {
        // Out of memory: the fields keep their values.
    }
    int32_t busy = 1;
    state_->settingsGuard.compare_exchange_strong(busy, 0);
}

int32_t CLogWriter::Log(uint32_t levelWord, int32_t errorCode, int32_t sourceLine,
                        const wchar_t* tag, const wchar_t* format, va_list args) noexcept {
    if (!state_->initialised) return kLogNotInitialised;
    const uint32_t call = static_cast<uint32_t>(state_->callCounter.fetch_add(1)) + 1u;
    if (call % 10 == 0) ReadSettings();

    const int32_t level = static_cast<int32_t>(LevelOf(levelWord));
    const int32_t override = LevelOverrideSeam().Get();
    const int32_t logLevel =
        override != 0 ? override : state_->logLevel.load(std::memory_order_relaxed);
    if (level > logLevel) return kLogFiltered;
    if (state_->syncEnabled.load(std::memory_order_relaxed) != 1) return kLogHandled;

    const platform::MutexGuard hold(state_->mutex.get(), kLogMutexWaitMs);
    if (hold.WaitResult() == WAIT_TIMEOUT) {
        DebugOutput(L"Timeout when waiting to acquire mutex");
        return kLogMutexTimeout;
    }

    SYSTEMTIME now;
    ::GetLocalTime(&now);
    try {
        auto entry = std::make_unique<CLogEntry>();
        entry->component = state_->component;
        entry->scrambled = state_->obfuscation.load(std::memory_order_relaxed) == 1;
        entry->fileSizeKiB = state_->fileSizeKiB.load(std::memory_order_relaxed);
        entry->fileCount = state_->fileCount.load(std::memory_order_relaxed);
        entry->syncEnabled = true;
        entry->logDirectory = state_->logDirectory;
        entry->stamp = RotationStamp(ToLogTime(now));
        entry->mutex = state_->mutex.get();
        entry->mutexHeld = hold.Owned();
        entry->checkEnd = state_->endChecked.load() != static_cast<int32_t>(entry->scrambled) ||
                          hold.WaitResult() == WAIT_ABANDONED;

        const std::wstring session = SessionText();
        LineFields fields;
        fields.level = static_cast<uint32_t>(level);
        fields.time = ToLogTime(now);
        fields.processId = ::GetCurrentProcessId();
        fields.threadId = ::GetCurrentThreadId();
        fields.sessionText = session;
        fields.tag = tag;
        fields.sourceLine = sourceLine;
        fields.errorCode = errorCode;
        std::wstring message;
        va_list copy;
        va_copy(copy, args);
        // The buffer keeps one unit beyond the room for a terminator, so a cut
        // (result -1, `room` units written) never runs past it.
        const bool formatted = ComposeLine(
            fields, format != nullptr,
            [&](wchar_t* tail, size_t room) -> long long {
                errno = 0;
                const int n = _vsnwprintf(tail, room, format, copy);
                if (n < 0 && errno == EINVAL) return -1;
                return n < 0 ? static_cast<long long>(room) : n;
            },
            entry->line, message);
        va_end(copy);
        if (!formatted) return kLogFormatFailed;
        ReportLogEvent(levelWord, errorCode, tag, message.c_str());
        if (const LineObserver observer = LineObserverSeam().Get())
            observer(
                {state_->componentId, levelWord, errorCode, sourceLine, tag ? tag : L"", message});
        const bool scrambled = entry->scrambled;
        if (WriteLogEntry(std::move(entry))) state_->endChecked.store(scrambled);
    } catch (const std::bad_alloc&) {
        return kLogFormatFailed;
    } catch (...) {
        return kLogFormatFailed;
    }
    return kLogHandled;
}

CLogWriter* GetLogWriter(int32_t componentId) noexcept {
    static std::atomic<CLogWriter*> slots[5] = {};
    if (componentId < 0 || componentId > 4) return nullptr;
    std::atomic<CLogWriter*>& slot = slots[componentId];
    if (CLogWriter* existing = slot.load(std::memory_order_acquire)) return existing;
    CLogWriter* fresh = nullptr;
    try {
        fresh = new CLogWriter(componentId);
    } catch (...) {
        return nullptr;
    }
    CLogWriter* expected = nullptr;
    if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
    delete fresh;  // another thread published first
    return expected;
}

}  // namespace logging
