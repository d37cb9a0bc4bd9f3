#pragma once
// Overlapped named-pipe transfers bounded by time-outs, and opening the client
// end of a pipe with a retry budget. Handles are Windows HANDLEs held as void*
// so that the framing layer can use this header without the platform headers.
#include "core/seam.h"

#include <cstdint>
#include <string>

struct _OVERLAPPED;

using PipeHandle = void*;
inline PipeHandle InvalidPipeHandle() noexcept {
    return reinterpret_cast<PipeHandle>(static_cast<intptr_t>(-1));
}

class CNamedPipeBase {
  public:
    static constexpr int32_t kMinRetryBudget = 10;
    // A stored "NamedPipeTimeOutSecs" above this is lowered to it (with a log
    // line): an attempt waits up to a second for a busy pipe, so this keeps a
    // caller from retrying for more than about two minutes.
    static constexpr int32_t kMaxRetryBudget = 120;
    // How long an attempt waits for a busy pipe before the next one.
    static constexpr uint32_t kBusyWaitMs = 1000;
    static constexpr int32_t kWaitTimeout = 258;

    CNamedPipeBase();
    CNamedPipeBase(const CNamedPipeBase&) = delete;
    CNamedPipeBase& operator=(const CNamedPipeBase&) = delete;
    virtual ~CNamedPipeBase();

    // An owner that wants its transfers abandoned on shutdown hands in a
    // manual- or auto-reset event here (null: waits end only by completion or
    // time-out). The event is not owned and must outlive every transfer.
    void SetStopEvent(void* stopEvent) noexcept { m_stopEvent = stopEvent; }
    void* GetStopEvent() const noexcept { return m_stopEvent; }

    // 0 with an open overlapped client end, -1 with the invalid handle value.
    int32_t CreateClientPipe(PipeHandle& handle, const std::wstring& pipeName);
    // The number of attempts one exchange may make: "NamedPipeTimeOutSecs",
    // kept within kMinRetryBudget..kMaxRetryBudget (a value outside is logged).
    int32_t RetryBudget();
    // CreateClientPipe's attempts, each taken from `attemptsLeft`, so that an
    // exchange that has to open the pipe again stays within one budget.
    int32_t OpenClientPipe(PipeHandle& handle, const std::wstring& pipeName, int32_t& attemptsLeft);
    // True when the server has disconnected or closed its end of `handle`.
    static bool ServerEndClosed(PipeHandle handle) noexcept;
    // 0 when exactly n bytes went through, -1 otherwise. Time-outs in ms; 0 or
    // less waits without limit.
    int32_t SendData(PipeHandle handle, int32_t n, const void* buffer, int32_t timeoutMs);
    int32_t ReceiveData(PipeHandle handle, int32_t n, void* buffer, int32_t timeoutMs);
    // Reads at least `least` and at most `most` bytes (what has arrived by
    // then): the count, or -1.
    int32_t ReceiveSome(PipeHandle handle, int32_t least, int32_t most, void* buffer,
                        int32_t timeoutMs);
    // One transfer step: bytes moved, or -1 after cancelling the handle's I/O.
    int32_t Write(PipeHandle handle, _OVERLAPPED* overlapped, int32_t n, const void* buffer,
                  int32_t timeoutMs);
    int32_t Read(PipeHandle handle, _OVERLAPPED* overlapped, int32_t n, void* buffer,
                 int32_t timeoutMs);
    // 0 event signalled, 258 time-out, -1 stop event or failed wait.
    int32_t WaitEventWithStop(void* event, void* stopEvent, int32_t timeoutMs);
    static void ClosePipe(PipeHandle& handle) noexcept;

  private:
    void* m_stopEvent = nullptr;
};

namespace pipe_transport {

// Events the transfers keep for reuse (lent out or idle): they live as long as
// the process, so a count of the process's handles may leave them out.
size_t TransferEventsOwned() noexcept;

// How a client end is opened. Wine grants every open regardless of the pipe's
// security, so tests reach the access-denied path (and count attempts) by
// swapping this seam. Holds OpenPipeClientEnd.
using PipeOpenFunction = PipeHandle (*)(const wchar_t* pipeName);
zozad::Seam<PipeOpenFunction>& PipeOpenSeam() noexcept;
PipeHandle OpenPipeClientEnd(const wchar_t* pipeName);

// The wait before a connection that the server closed unanswered is opened
// again: as long as for a busy pipe. True to go on, false when `stopEvent`
// (null: none) was set meanwhile. The allocation sweep, in which the service
// drops a connection at each of its allocations in turn, swaps in no wait.
// Holds WaitBeforeReopening.
using ReopenWaitFunction = bool (*)(void* stopEvent);
zozad::Seam<ReopenWaitFunction>& ReopenWaitSeam() noexcept;
bool WaitBeforeReopening(void* stopEvent);

}  // namespace pipe_transport
