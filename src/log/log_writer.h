#pragma once
// The per-component log writer behind WriteLog: filters by level, formats the
// line, appends it to the component's file under the component's named mutex
// (shared by every process), rotates and prunes the files, and hands candidate
// lines to the event log.
#include "location/config_root.h"
#include "core/log_line.h"
#include "platform/unique_resource.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

namespace logging {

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
};

class CLogWriter {
public:
    struct Settings {
        int32_t logLevel;
        int32_t fileSizeKiB;
        int32_t obfuscation;
        int32_t fileCount;
        int32_t syncEnabled;
    };

    // Defaults, then the settings from the registry, then the component's mutex.
    explicit CLogWriter(int32_t componentId);
    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    // The log call (results as for WriteLog).
    int32_t Log(uint32_t levelWord, int32_t errorCode, int32_t sourceLine, const wchar_t* tag,
                const wchar_t* format, va_list args) noexcept;
    // Re-reads the five settings; another thread already reading makes this a no-op.
    void ReadSettings() noexcept;

    Settings CurrentSettings() const noexcept;
    const std::wstring& LogDirectory() const noexcept { return logDirectory_; }
    const std::wstring& ComponentName() const noexcept { return component_->componentName; }

private:
    int32_t initialised_ = 0;
    int32_t componentId_;
    const Device::Config::DeploymentOption* component_;
    // Set once here: the installation directory never changes within a process,
    // and a string re-assigned while other threads read it would be a data race.
    const std::wstring logDirectory_;
    std::atomic<int32_t> callCounter_{0};
    // Every setting is an atomic that a log call loads once.
    std::atomic<int32_t> logLevel_{1};
    std::atomic<int32_t> fileSizeKiB_{1024};
    std::atomic<int32_t> obfuscation_{0};
    std::atomic<int32_t> fileCount_{10};
    std::atomic<int32_t> settingsGuard_{0};
    std::atomic<int32_t> syncEnabled_{1};
    platform::UniqueHandle mutex_;
};

// The process-wide writer of a component id (0 to 4), created on first use and
// published with a compare-and-exchange; nullptr when none could be made.
CLogWriter* GetLogWriter(int32_t componentId) noexcept;

// Builds the whole line; `message` receives the caller's formatted text. False
// when the format is rejected as an invalid argument.
bool ComposeLine(const LineFields& fields, const wchar_t* format, va_list args, std::wstring& line,
                 std::wstring& message);

// The session piece: the session id on NT 6.x or in a remote session, else the
// thread's desktop name when "Local\LUSPEnabled" exists, else empty.
std::wstring SessionText();

// Appends the entry's line to the current file, rotating and pruning as needed.
void WriteLogEntry(std::unique_ptr<CLogEntry> entry) noexcept;

}  // namespace logging
