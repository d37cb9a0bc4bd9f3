#pragma once
// The test build's allocators: once armed, every allocation the library can
// make counts, and the Nth fails; all others succeed. Counted are every form
// of operator new and new[] (std::bad_alloc, or null for the nothrow forms),
// the C runtime's malloc, calloc and realloc as this executable calls them
// (linked with --wrap, so the static C++ and threads runtimes count too), and
// the BSTRs the library allocates (platform::BstrAllocatorSeam, installed for
// the whole run). The platform's own heaps inside system DLLs are not counted.
namespace allocfail {

enum class Kind { kNew, kMalloc, kBstr };
inline constexpr int kKinds = 3;
const char* KindName(Kind kind) noexcept;

// Arms the counter: the nth allocation from now on fails (n >= 1).
void FailNth(long n) noexcept;
// Disarms it and tells whether the failure happened.
bool Disarm() noexcept;
// The kind of the allocation that failed last.
Kind FailedKind() noexcept;

}  // namespace allocfail
