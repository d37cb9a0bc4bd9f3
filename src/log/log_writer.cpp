#include "log/log_writer.h"

#include "location/registry_primitives.h"
#include "log/debug_output.h"
#include "log/event_report.h"
#include "core/log_record.h"
#include "log/log_test_hooks.h"
#include "platform/mutex_guard.h"
#include "platform/windows_version.h"
#include "core/write_log.h"

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <new>
#include <vector>

namespace logging {
namespace {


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

platform::UniqueFile OpenLogFile(const std::wstring& path) {
    return platform::UniqueFile(::CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// Appends one line in the file's format, after the byte order mark when the
// file is empty. Returns the size of the file afterwards, or -1.
int64_t AppendLine(HANDLE file, std::wstring_view text, bool scrambled) {
    // Moving to the end also tells whether the file is empty.
    LARGE_INTEGER zero{}, end{};
    if (!::SetFilePointerEx(file, zero, &end, FILE_END)) return -1;
    std::vector<uint8_t> bytes;
    if (end.QuadPart == 0) bytes.assign(std::begin(kByteOrderMark), std::end(kByteOrderMark));
    const std::vector<uint8_t> body = scrambled ? EncodeScrambledRecord(text) : EncodePlainLine(text);
    bytes.insert(bytes.end(), body.begin(), body.end());
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) return -1;
    return size.QuadPart;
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
    platform::UniqueFind find(::FindFirstFileW(pattern.c_str(), &data));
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
        ::DeleteFileW(path.c_str());  // a failed deletion is left for the next rotation
    }
}

void Rotate(const CLogEntry& e, const std::wstring& current) {
    const std::wstring rotated =
        RotatedLogPath(e.logDirectory, e.component->componentName, e.stamp, e.scrambled);
    const BOOL moved = ::MoveFileExW(current.c_str(), rotated.c_str(), MOVEFILE_COPY_ALLOWED);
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

}  // namespace

zozad::Seam<LineObserver>& LineObserverSeam() noexcept {
    static zozad::Seam<LineObserver> seam(nullptr);
    return seam;
}

zozad::Seam<int32_t>& LevelOverrideSeam() noexcept {
    static zozad::Seam<int32_t> seam(0);
    return seam;
}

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

bool ComposeLine(const LineFields& fields, const wchar_t* format, va_list args, std::wstring& line,
                 std::wstring& message) {
    LineBuffer buffer;
    AppendLineHead(buffer, fields);
    const size_t messageStart = buffer.Size();
    if (format) {
        const size_t room = buffer.Room();
        errno = 0;
        // The buffer keeps one unit beyond Room() for a terminator, so a cut
        // (result -1, `room` units written) never runs past it.
        const int n = _vsnwprintf(buffer.Tail(), room, format, args);
        if (n < 0 && errno == EINVAL) return false;
        buffer.Commit(n < 0 ? room : static_cast<size_t>(n));
    }
    message.assign(buffer.Text().substr(messageStart));
    AppendLineTail(buffer, fields.errorCode);
    line.assign(buffer.Text());
    return true;
}

void WriteLogEntry(std::unique_ptr<CLogEntry> e) noexcept {
    // Releases only what this step took.
    const platform::MutexGuard hold =
        e->mutexHeld ? platform::MutexGuard() : platform::MutexGuard(e->mutex);
    if (hold.WaitResult() == WAIT_TIMEOUT) {
        DebugOutput(L"Timeout when waiting to acquire mutex");
        return;
    }
    try {
        const std::wstring current =
            CurrentLogPath(e->logDirectory, e->component->componentName, e->scrambled);
        platform::UniqueFile file = OpenLogFile(current);
        if (!file) {
            DebugOutput(L"Log File Handle could not be obtained");
            return;
        }
        const int64_t size = AppendLine(file.get(), e->line, e->scrambled);
        file.reset();
        if (size > static_cast<int64_t>(e->fileSizeKiB) * 1024) Rotate(*e, current);
    } catch (...) {
        // Out of memory: the line is lost, the caller is not disturbed.
    }
}

CLogWriter::CLogWriter(int32_t componentId)
    : componentId_(componentId),
      component_(&Device::Config::GetDeploymentOption(componentId)),
      logDirectory_(Device::Config::GetInstallDirectory() + L"\\logs\\") {
    ReadSettings();
    const std::wstring mutexName = L"Global\\" + component_->componentName + L"_LogMutex";
    mutex_.reset(::CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    initialised_ = 1;
}

CLogWriter::Settings CLogWriter::CurrentSettings() const noexcept {
    return {logLevel_.load(), fileSizeKiB_.load(), obfuscation_.load(), fileCount_.load(),
            syncEnabled_.load()};
}

void CLogWriter::ReadSettings() noexcept {
    int32_t idle = 0;
    if (!settingsGuard_.compare_exchange_strong(idle, 1)) return;
    try {
        const std::wstring key = SettingsKeyPath(*component_);
        if (!key.empty()) {
            const struct {
                const wchar_t* name;
                std::atomic<int32_t>& field;
            } values[] = {{L"LogLevel", logLevel_},
                          {L"LogFileSize", fileSizeKiB_},
                          {L"LogObfuscationEnabled", obfuscation_},
                          {L"LogFileCount", fileCount_},
                          {L"LogSyncEnabled", syncEnabled_}};
            for (const auto& v : values) {
                uint32_t value = 0;
                if (Device::Config::ReadMachineDword(key, v.name, value) == 0)
                    v.field.store(static_cast<int32_t>(value));
            }
        }
    } catch (...) {
        // Out of memory: the fields keep their values.
    }
    int32_t busy = 1;
    settingsGuard_.compare_exchange_strong(busy, 0);
}

int32_t CLogWriter::Log(uint32_t levelWord, int32_t errorCode, int32_t sourceLine,
                        const wchar_t* tag, const wchar_t* format, va_list args) noexcept {
    if (!initialised_) return kLogNotInitialised;
    const uint32_t call = static_cast<uint32_t>(callCounter_.fetch_add(1)) + 1u;
    if (call % 10 == 0) ReadSettings();

    const int32_t level = static_cast<int32_t>(LevelOf(levelWord));
    const int32_t override = LevelOverrideSeam().Get();
    const int32_t logLevel = override != 0 ? override : logLevel_.load(std::memory_order_relaxed);
    if (level > logLevel) return kLogFiltered;
    if (syncEnabled_.load(std::memory_order_relaxed) != 1) return kLogHandled;

    const platform::MutexGuard hold(mutex_.get());
    if (hold.WaitResult() == WAIT_TIMEOUT) {
        DebugOutput(L"Timeout when waiting to acquire mutex");
        return kLogMutexTimeout;
    }

    SYSTEMTIME now;
    ::GetLocalTime(&now);
    try {
        auto entry = std::make_unique<CLogEntry>();
        entry->component = component_;
        entry->scrambled = obfuscation_.load(std::memory_order_relaxed) == 1;
        entry->fileSizeKiB = fileSizeKiB_.load(std::memory_order_relaxed);
        entry->fileCount = fileCount_.load(std::memory_order_relaxed);
        entry->syncEnabled = true;
        entry->logDirectory = logDirectory_;
        entry->stamp = RotationStamp(ToLogTime(now));
        entry->mutex = mutex_.get();
        entry->mutexHeld = hold.Owned();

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
        const bool formatted = ComposeLine(fields, format, copy, entry->line, message);
        va_end(copy);
        if (!formatted) return kLogFormatFailed;
        ReportLogEvent(levelWord, errorCode, tag, message.c_str());
        if (const LineObserver observer = LineObserverSeam().Get())
            observer({componentId_, levelWord, errorCode, sourceLine, tag ? tag : L"", message});
        WriteLogEntry(std::move(entry));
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
