#pragma once
// The one shape of a replaceable call: a function (or a pointer to a table of
// them) that the composition root plugs in once at start-up, or that a test
// swaps to reach what the platform cannot show. Reads and swaps are atomic, so
// a swap while other threads call through the seam is safe. Plain C++.
#include <atomic>

namespace zozad {

template <class T>
class Seam {
  public:
    // `real` is what the seam holds until something is swapped in, and what a
    // swap of nullptr restores (nullptr: nothing plugged yet).
    constexpr explicit Seam(T real) noexcept : real_(real), current_(real) {}
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;

    T Get() const noexcept { return current_.load(std::memory_order_acquire); }
    // Installs `next` (nullptr: the real one again) and returns what was there.
    T Swap(T next) noexcept {
        return current_.exchange(next ? next : real_, std::memory_order_acq_rel);
    }

  private:
    const T real_;
    std::atomic<T> current_;
};

// For tests: replaces a seam's value for one scope and puts the previous one back.
template <class T>
class ScopedSeam {
  public:
    ScopedSeam(Seam<T>& seam, T replacement) noexcept
        : seam_(seam), previous_(seam.Swap(replacement)) {}
    ScopedSeam(const ScopedSeam&) = delete;
    ScopedSeam& operator=(const ScopedSeam&) = delete;
    ~ScopedSeam() { seam_.Swap(previous_); }

  private:
    Seam<T>& seam_;
    T previous_;
};

}  // namespace zozad
