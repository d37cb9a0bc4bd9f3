#pragma once
// The one overlapped transfer on a pipe handle: a read or write that is
// started, waited for, and on anything but completion cancelled, with its
// completion awaited so that the buffer and OVERLAPPED are free on return.
// The client (CNamedPipeBase) waits per step with its own time-out; the vault
// service's server waits for one deadline per request and for its stop event.
#include "platform/win.h"

#include <cstddef>
#include <cstdint>

namespace pipe_transport {

enum class StepOutcome : uint8_t {
    kMoved,            // `moved` bytes went through
    kFailedAtOnce,     // ReadFile/WriteFile failed without pending (client gone)
    kFailedResult,     // completed at once, but its result could not be read
    kFailedAfterWait,  // the wait ended with the event set, but the result failed
    kTimedOut,         // the wait ran out; cancelled
    kStopped,          // the stop event was set, or the wait failed; cancelled
};

// After a failed step the kernel may still touch the OVERLAPPED and buffer
// until the cancellation completes: waits for that when it was pending.
void CancelStep(HANDLE handle, OVERLAPPED& ov, bool pending) noexcept;

// Waits for `event`, or `stop` when it is not null, up to `timeoutMs`
// (INFINITE: no limit): 0 event, 258 time-out, -1 stop or failed wait.
int32_t WaitEventOrStop(HANDLE event, HANDLE stop, DWORD timeoutMs) noexcept;

struct StepResult {
    StepOutcome outcome = StepOutcome::kFailedAtOnce;
    DWORD moved = 0;
    DWORD error = 0;   // GetLastError() where the step failed, before any cancelling
    int32_t wait = 0;  // what the wait answered: 0 event, 258 time-out, -1 stop or failure
};

// One step of a transfer of up to `n` bytes. `wait(event)` waits for the
// pending operation's event and answers 0 (set), 258 (time-out) or -1 (stop
// or failure); it is called only when the operation is pending.
template <class Wait>
StepResult TransferStep(bool write, HANDLE handle, OVERLAPPED& ov, void* buffer, DWORD n,
                        Wait&& wait) {
    StepResult r;
    bool pending = false;
    if (write ? ::WriteFile(handle, buffer, n, nullptr, &ov)
              : ::ReadFile(handle, buffer, n, nullptr, &ov)) {
        if (::GetOverlappedResult(handle, &ov, &r.moved, FALSE)) {
            r.outcome = StepOutcome::kMoved;
            return r;
        }
        r.outcome = StepOutcome::kFailedResult;
    } else if (::GetLastError() == ERROR_IO_PENDING) {
        pending = true;
        r.wait = wait(ov.hEvent);
        if (r.wait == 0) {
            pending = false;  // the event is set: the transfer has finished either way
            if (::GetOverlappedResult(handle, &ov, &r.moved, FALSE)) {
                r.outcome = StepOutcome::kMoved;
                return r;
            }
            r.outcome = StepOutcome::kFailedAfterWait;
        } else {
            r.outcome = r.wait == 258 ? StepOutcome::kTimedOut : StepOutcome::kStopped;
        }
    } else {
        r.outcome = StepOutcome::kFailedAtOnce;
    }
    r.error = ::GetLastError();
    CancelStep(handle, ov, pending);
    return r;
}

enum class TransferResult : uint8_t { kOk, kTimedOut, kStopped, kFailed };
// Moves all `n` bytes, in steps of at most `chunk`, by `deadline`
// (GetTickCount64 time), unless `stop` is set first. `event` is the steps'
// event (ReadFile and WriteFile reset it themselves as they start).
TransferResult TransferAll(bool write, HANDLE handle, HANDLE event, HANDLE stop, uint8_t* p,
                           size_t n, size_t chunk, ULONGLONG deadline) noexcept;

}  // namespace pipe_transport
