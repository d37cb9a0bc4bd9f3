#include "pipe/named_pipe_base.h"

#include "core/write_log.h"
#include "pipe/overlapped_transfer.h"
#include "pipe/retry_budget.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

constexpr int32_t kLog = logging::kVESKAccess;
constexpr const wchar_t* kCreateTag = L"CNamedPipeBase::CreateClientPipe()";

// Transfer events are kept and lent out again: creating and closing one for
// each SendData/ReceiveData cost two kernel calls every time. A thread runs one
// transfer at a time and gets back the event it returned last, so in practice
// each thread reuses its own; the pool grows only to the number of transfers
// running at once. (A thread_local owner would do the same, but its destructor
// at thread exit is not reliable with this toolchain's emulated TLS.)
//
// A lent event is handed out as the last transfer left it, usually signalled,
// and no step resets it: ReadFile and WriteFile reset the OVERLAPPED's event
// themselves when they start the operation, in the same kernel call, so a wait
// after ERROR_IO_PENDING never sees an earlier completion. A separate
// ResetEvent per step would only add a kernel call to every transfer.
class TransferEventPool {
  public:
    platform::UniqueHandle Take() {
        platform::UniqueHandle event;
        try {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                event = std::move(idle_.back());
                idle_.pop_back();
            }
        } catch (...) {
            // The lock failed: a new event serves as well.
        }
        if (event) return event;
        event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (event) owned_.fetch_add(1, std::memory_order_relaxed);
        return event;
    }
    void Give(platform::UniqueHandle event) noexcept {
        try {
            const std::lock_guard<std::mutex> lock(mutex_);
            idle_.push_back(std::move(event));
        } catch (...) {
            // Out of memory: the event is closed instead of kept.
            event.reset();
            owned_.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    size_t Owned() const noexcept { return owned_.load(std::memory_order_relaxed); }

  private:
    std::atomic<size_t> owned_{0};
    std::mutex mutex_;
    std::vector<platform::UniqueHandle> idle_;
};

TransferEventPool& TransferEvents() {
    static TransferEventPool pool;
    return pool;
}

// One transfer's event, in whatever state the last transfer left it; back to
// the pool when the transfer ends.
class TransferEvent {
  public:
    TransferEvent() : event_(TransferEvents().Take()) {}
    ~TransferEvent() {
        if (event_) TransferEvents().Give(std::move(event_));
    }
    TransferEvent(const TransferEvent&) = delete;
    TransferEvent& operator=(const TransferEvent&) = delete;
    HANDLE get() const noexcept { return event_.get(); }

  private:
    platform::UniqueHandle event_;
};

}  // namespace

namespace pipe_transport {

size_t TransferEventsOwned() noexcept {
    return TransferEvents().Owned();
}

PipeHandle OpenPipeClientEnd(const wchar_t* pipeName) {
    // Identification only: the server may learn who we are, never act as us.
    return ::CreateFileW(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT |
                             SECURITY_IDENTIFICATION,
                         nullptr);
}

zozad::Seam<PipeOpenFunction>& PipeOpenSeam() noexcept {
    static zozad::Seam<PipeOpenFunction> seam(&OpenPipeClientEnd);
    return seam;
}

bool WaitBeforeReopening(void* stopEvent) {
    if (!stopEvent) {
        ::Sleep(CNamedPipeBase::kBusyWaitMs);
        return true;
    }
    return ::WaitForSingleObject(stopEvent, CNamedPipeBase::kBusyWaitMs) == WAIT_TIMEOUT;
}

zozad::Seam<ReopenWaitFunction>& ReopenWaitSeam() noexcept {
    static zozad::Seam<ReopenWaitFunction> seam(&WaitBeforeReopening);
    return seam;
}

}  // namespace pipe_transport

CNamedPipeBase::CNamedPipeBase() {
    WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, L"CNamedPipeBase::CNamedPipeBase", L"Enter");
    m_stopEvent = nullptr;
}

CNamedPipeBase::~CNamedPipeBase() {
    WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, L"CNamedPipeBase::~CNamedPipeBase", L"Enter");
    WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, L"CNamedPipeBase::~CNamedPipeBase", L"Exit");
}

int32_t CNamedPipeBase::CreateClientPipe(PipeHandle& handle, const std::wstring& pipeName) {
    int32_t attemptsLeft = RetryBudget();
    return OpenClientPipe(handle, pipeName, attemptsLeft);
}

int32_t CNamedPipeBase::RetryBudget() {
    int32_t budget = kMinRetryBudget;
    int32_t configured = 0;
    if (pipe_transport::ReadRetryBudget(configured)) budget = configured;
    if (budget < kMinRetryBudget) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, kCreateTag,
                 L"NamedPipeTimeOutSecs registry value (%d) is too small. Resetting to 10 secs ",
                 budget);
        budget = kMinRetryBudget;
    } else if (budget > kMaxRetryBudget) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, kCreateTag,
                 L"NamedPipeTimeOutSecs registry value (%d) is too large. Resetting to %d secs ",
                 budget, kMaxRetryBudget);
        budget = kMaxRetryBudget;
    }
    return budget;
}

int32_t CNamedPipeBase::OpenClientPipe(PipeHandle& handle, const std::wstring& pipeName,
                                       int32_t& attemptsLeft) {
    const pipe_transport::PipeOpenFunction open = pipe_transport::PipeOpenSeam().Get();
    DWORD error = 0;
    while (attemptsLeft > 0) {
        --attemptsLeft;
        ::SetLastError(0);
        const HANDLE h = open(pipeName.c_str());
        if (h != INVALID_HANDLE_VALUE) {
            handle = h;
            return 0;
        }
        error = ::GetLastError();
        const bool last = attemptsLeft == 0;
        if (error == ERROR_PIPE_BUSY || error == 0) {
            if (!last) ::WaitNamedPipeW(pipeName.c_str(), kBusyWaitMs);
        } else if (error == ERROR_FILE_NOT_FOUND) {
            if (!last) ::Sleep(100);
        } else {
            break;
        }
    }
    handle = INVALID_HANDLE_VALUE;
    WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, kCreateTag, L"Failed to CreateFile %d.",
             static_cast<int>(error));
    return -1;
}

bool CNamedPipeBase::ServerEndClosed(PipeHandle handle) noexcept {
    // Measured under Wine: after the server's DisconnectNamedPipe this fails
    // with ERROR_PIPE_NOT_CONNECTED, after its CloseHandle (or its process
    // ending) with ERROR_BROKEN_PIPE; while the server holds the connection it
    // succeeds, also after a read of ours was cancelled.
    DWORD available = 0;
    if (::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) return false;
    const DWORD error = ::GetLastError();
    return error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_BROKEN_PIPE;
}

int32_t CNamedPipeBase::SendData(PipeHandle handle, int32_t n, const void* buffer,
                                 int32_t timeoutMs) {
    const TransferEvent event;
    if (!event.get()) return -1;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (int32_t done = 0; done < n;) {
        const int32_t step = Write(handle, &overlapped, n - done, bytes + done, timeoutMs);
        if (step <= 0) {
            WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, L"CNamedPipeBase::SendData()",
                     L"Failed to Write.");
            return -1;
        }
        done += step;
    }
    return 0;
}

int32_t CNamedPipeBase::ReceiveData(PipeHandle handle, int32_t n, void* buffer, int32_t timeoutMs) {
    return ReceiveSome(handle, n, n, buffer, timeoutMs) == -1 ? -1 : 0;
}

int32_t CNamedPipeBase::ReceiveSome(PipeHandle handle, int32_t least, int32_t most, void* buffer,
                                    int32_t timeoutMs) {
    const TransferEvent event;
    if (!event.get()) return -1;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    auto* bytes = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < least) {
        const int32_t step = Read(handle, &overlapped, most - done, bytes + done, timeoutMs);
        if (step <= 0) {
            WriteLog(kLog, logging::kLevelResult, 0, __LINE__, L"CNamedPipeBase::ReceiveData()",
                     L"Fail to Read. Closed the handle to the read overlap event.");
            return -1;
        }
        done += step;
    }
    return done;
}

int32_t CNamedPipeBase::Write(PipeHandle handle, _OVERLAPPED* overlapped, int32_t n,
                              const void* buffer, int32_t timeoutMs) {
    using pipe_transport::StepOutcome;
    const auto step = pipe_transport::TransferStep(
        true, handle, *overlapped, const_cast<void*>(buffer), static_cast<DWORD>(n),
        [&](HANDLE event) { return WaitEventWithStop(event, m_stopEvent, timeoutMs); });
    switch (step.outcome) {
        case StepOutcome::kMoved:
            overlapped->Offset += step.moved;
            return static_cast<int32_t>(step.moved);
        case StepOutcome::kFailedResult:
            WriteLog(kLog, logging::kLevelError, 0, __LINE__, L"CNamedPipeBase::Write",
                     L"GetOverLappedResult failed. Error=0x%x", step.error);
            break;
        case StepOutcome::kFailedAfterWait:
            WriteLog(kLog, logging::kLevelResult, 0, __LINE__, L"CNamedPipeBase::Write",
                     L"GetOverLappedResult failed second time. 0x%x", step.error);
            break;
        case StepOutcome::kTimedOut:
        case StepOutcome::kStopped:
            WriteLog(kLog, logging::kLevelResult, 0, __LINE__, L"CNamedPipeBase::Write",
                     L"Cancelling Io and Disconnecting Named Pipe. 0x%x", step.error);
            break;
        case StepOutcome::kFailedAtOnce:
            WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, L"CNamedPipeBase::Write()",
                     L"Write Error %d.", static_cast<int>(step.error));
            break;
    }
    ::DisconnectNamedPipe(handle);
    return -1;
}

int32_t CNamedPipeBase::Read(PipeHandle handle, _OVERLAPPED* overlapped, int32_t n, void* buffer,
                             int32_t timeoutMs) {
    using pipe_transport::StepOutcome;
    const auto step = pipe_transport::TransferStep(
        false, handle, *overlapped, buffer, static_cast<DWORD>(n),
        [&](HANDLE event) { return WaitEventWithStop(event, m_stopEvent, timeoutMs); });
    switch (step.outcome) {
        case StepOutcome::kMoved:
            overlapped->Offset += step.moved;
            return static_cast<int32_t>(step.moved);
        case StepOutcome::kFailedResult:
            WriteLog(kLog, logging::kLevelResult, 0, __LINE__, L"CNamedPipeBase::Read",
                     L"GetOverLappedResult failed. Error = 0x%x", step.error);
            break;
        case StepOutcome::kFailedAfterWait:
            WriteLog(kLog, logging::kLevelError, 0, __LINE__, L"CNamedPipeBase::Read",
                     L"GetOverLappedResult failed second time. Error = 0x%x", step.error);
            break;
        case StepOutcome::kTimedOut:
            WriteLog(kLog, logging::kLevelResult, 0, __LINE__, L"CNamedPipeBase::Read()",
                     L"Cancelled Io on Named Pipe due to expiration of the timeout while "
                     L"reading.");
            break;
        case StepOutcome::kStopped:
            WriteLog(kLog, logging::kLevelResult, 0, __LINE__, L"CNamedPipeBase::Read()",
                     L"Cancelled Io on Named Pipe due error 0x%x.", step.wait);
            break;
        case StepOutcome::kFailedAtOnce:
            WriteLog(kLog, logging::kLevelResult, 0, __LINE__, L"CNamedPipeBase::Read()",
                     L"Generic Read Error 0x%x. Cancelling Io on Named Pipe", step.error);
            break;
    }
    ::DisconnectNamedPipe(handle);
    return -1;
}

int32_t CNamedPipeBase::WaitEventWithStop(void* event, void* stopEvent, int32_t timeoutMs) {
    if (!stopEvent)
        WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, L"CNamedPipeBase::WaitEventWithStop",
                 L"Waiting for single object");
    return pipe_transport::WaitEventOrStop(
        event, stopEvent, timeoutMs <= 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
}

void CNamedPipeBase::ClosePipe(PipeHandle& handle) noexcept {
    if (handle != INVALID_HANDLE_VALUE) {
        platform::UniqueFile owner(handle);  // closes on scope exit
    }
    handle = INVALID_HANDLE_VALUE;
}
