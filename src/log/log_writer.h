#pragma once
// The per-component log writer behind the log call: filters by level, formats
// the line, appends it to the component's file under the component's named
// mutex (shared by every process), rotates and prunes the files, and hands
// candidate lines to the event log. What it keeps and how it writes stay in
// log_writer.cpp; includers see only this interface.
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

namespace logging {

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
    ~CLogWriter();
    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    // The log call (results as for WriteLog).
    int32_t Log(uint32_t levelWord, int32_t errorCode, int32_t sourceLine, const wchar_t* tag,
                const wchar_t* format, va_list args) noexcept;
    // Re-reads the five settings; another thread already reading makes this a no-op.
    void ReadSettings() noexcept;

    Settings CurrentSettings() const noexcept;
    const std::wstring& LogDirectory() const noexcept;
    const std::wstring& ComponentName() const noexcept;

  private:
    struct State;
    const std::unique_ptr<State> state_;
};

// The process-wide writer of a component id (0 to 4), created on first use and
// published with a compare-and-exchange; nullptr when none could be made.
CLogWriter* GetLogWriter(int32_t componentId) noexcept;

// The session piece: the session id on NT 6.x or in a remote session, else the
// thread's desktop name when "Local\LUSPEnabled" exists, else empty.
std::wstring SessionText();

}  // namespace logging
