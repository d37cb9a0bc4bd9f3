/*
 * Runs overlapped reads and writes on a pipe handle. TransferAll splits a transfer into chunks and
 * hands each one to TransferStep. Each step's pending wait goes through WaitEventOrStop, measured
 * against one shared deadline. A step that does not finish is cancelled through CancelStep before
 * the result is returned.
 */
#include "pipe/overlapped_transfer.h"

#include <algorithm>

namespace pipe_transport {

void CancelStep(HANDLE handle, OVERLAPPED& ov, bool pending) noexcept {
    ::CancelIoEx(handle, &ov);
    // The blocking GetOverlappedResult runs only for a pending step, so the caller may reuse the
    // OVERLAPPED and buffer once this returns.
    if (pending) {
        DWORD ignored = 0;
        ::GetOverlappedResult(handle, &ov, &ignored, TRUE);
    }
}

int32_t WaitEventOrStop(HANDLE event, HANDLE stop, DWORD timeoutMs) noexcept {
    const HANDLE both[2] = {event, stop};
    const DWORD r = stop ? ::WaitForMultipleObjects(2, both, FALSE, timeoutMs)
                         : ::WaitForSingleObject(event, timeoutMs);
    // With a stop handle, index 0 is the event, so only WAIT_OBJECT_0 means the event; the stop's
    // index, WAIT_FAILED and any other result all become -1.
    if (r == WAIT_OBJECT_0) return 0;
    if (r == WAIT_TIMEOUT) return 258;
    return -1;
}

TransferResult TransferAll(bool write, HANDLE handle, HANDLE event, HANDLE stop, uint8_t* p,
                           size_t n, size_t chunk, ULONGLONG deadline) noexcept {
    auto untilDeadline = [&](HANDLE ev) {
        const ULONGLONG now = ::GetTickCount64();
        // A passed deadline waits 0 ms, so a pending step times out unless its event is already
        // set; a remainder of INFINITE or more is capped just below it so it never means "no
        // limit".
        const ULONGLONG left = now >= deadline ? 0 : deadline - now;
        return WaitEventOrStop(ev, stop,
                               left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left));
    };
    while (n > 0) {
        OVERLAPPED ov{};
        ov.hEvent = event;
        const StepResult step = TransferStep(write, handle, ov, p,
                                             static_cast<DWORD>(std::min(n, chunk)), untilDeadline);
        switch (step.outcome) {
            case StepOutcome::kMoved:
                break;
            case StepOutcome::kTimedOut:
                return TransferResult::kTimedOut;
            case StepOutcome::kStopped:
                // WaitEventOrStop reports a stop and a failed wait alike, so the stop event is
                // polled again to tell them apart.
                return stop && ::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0
                           ? TransferResult::kStopped
                           : TransferResult::kFailed;
            default:
                return TransferResult::kFailed;
        }
        // A step that moves no bytes would repeat forever, so it counts as a failure.
        if (step.moved == 0) return TransferResult::kFailed;
        p += step.moved;
        n -= step.moved;
    }
    return TransferResult::kOk;
}

}  // namespace pipe_transport
