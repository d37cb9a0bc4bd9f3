#pragma once
// One acquisition of a mutex, released by its owner on every path. A wait that
// ends with WAIT_ABANDONED counts as acquired: the previous owner died, and
// what the mutex protects is still usable.
#include "platform/win.h"

#include <utility>

namespace platform {

class MutexGuard {
  public:
    // Holds nothing (for a caller that already owns the mutex).
    MutexGuard() noexcept = default;
    // Waits for the mutex up to `timeoutMs`; a null handle holds nothing.
    explicit MutexGuard(HANDLE mutex, DWORD timeoutMs = INFINITE) noexcept
        : mutex_(mutex), wait_(mutex ? ::WaitForSingleObject(mutex, timeoutMs) : WAIT_FAILED) {}
    MutexGuard(MutexGuard&& o) noexcept
        : mutex_(std::exchange(o.mutex_, nullptr)), wait_(std::exchange(o.wait_, WAIT_FAILED)) {}
    MutexGuard& operator=(MutexGuard&& o) noexcept {
        if (this != &o) {
            Release();
            mutex_ = std::exchange(o.mutex_, nullptr);
            wait_ = std::exchange(o.wait_, WAIT_FAILED);
        }
        return *this;
    }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;
    ~MutexGuard() { Release(); }

    // What the wait returned (WAIT_FAILED when there was none).
    DWORD WaitResult() const noexcept { return wait_; }
    bool Owned() const noexcept { return wait_ == WAIT_OBJECT_0 || wait_ == WAIT_ABANDONED; }

    void Release() noexcept {
        if (Owned()) ::ReleaseMutex(mutex_);
        mutex_ = nullptr;
        wait_ = WAIT_FAILED;
    }

  private:
    HANDLE mutex_ = nullptr;
    DWORD wait_ = WAIT_FAILED;
};

}  // namespace platform
