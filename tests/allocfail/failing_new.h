#pragma once
// The test build's allocator: every form of operator new and new[] counts its
// calls once armed and fails the Nth (std::bad_alloc, or null for the nothrow
// forms); all others succeed. C allocations (malloc, BSTRs, the platform's
// own heaps) are not counted.
namespace allocfail {

// Arms the counter: the nth allocation from now on fails (n >= 1).
void FailNth(long n) noexcept;
// Disarms it and tells whether the failure happened.
bool Disarm() noexcept;

}  // namespace allocfail
