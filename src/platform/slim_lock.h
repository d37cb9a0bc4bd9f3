#pragma once
// A lock that never makes a kernel object: the threads runtime's mutex makes
// an event the first time two threads meet at it, which may be at any moment
// (and may fail for want of memory). Waiters here park on the process's keyed
// event instead. Meets the standard Lockable requirements.
#include "platform/win.h"

namespace platform {

class SlimLock {
  public:
    SlimLock() noexcept = default;
    SlimLock(const SlimLock&) = delete;
    SlimLock& operator=(const SlimLock&) = delete;

    void lock() noexcept { ::AcquireSRWLockExclusive(&lock_); }
    bool try_lock() noexcept { return ::TryAcquireSRWLockExclusive(&lock_) != 0; }
    void unlock() noexcept { ::ReleaseSRWLockExclusive(&lock_); }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

}  // namespace platform
