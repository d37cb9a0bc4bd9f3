#pragma once
// Publishing a process-wide value built on first use without a lock: the
// first thread to swap its copy in wins; a loser destroys its own copy and uses
// the winner's. Plain C++.
#include <atomic>
#include <memory>

namespace zozad {

// `make` returns a std::unique_ptr<T>. `won` (optional) tells the caller that
// its copy was the one published.
template <class T, class Make>
T* PublishOnce(std::atomic<T*>& slot, Make make, bool* won = nullptr) {
    if (T* existing = slot.load(std::memory_order_acquire)) return existing;
    std::unique_ptr<T> mine = make();
    T* expected = nullptr;
    if (slot.compare_exchange_strong(expected, mine.get(), std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
        if (won) *won = true;
        return mine.release();
    }
    return expected;
}

}  // namespace zozad
