/*
 * Replaces the global operator new and delete forms and wraps the C runtime's malloc, calloc and
 * realloc, so that a test can make exactly one chosen allocation fail. FailNth loads a countdown
 * into g_left and arms the counter. Every counted allocation, whether new, malloc or BSTR, asks
 * FailThisOne, which decrements the shared countdown and fails only the call that finds it at 1,
 * recording that call's kind. Disarm stops the counting and reports whether that failure happened,
 * and FailedKind then names its kind.
 */
#include "failing_new.h"

#include "platform/unique_resource.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <new>

// The C runtime's own, reached past the wrappers below (-Wl,--wrap=...).
extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t n);
}

namespace allocfail {
namespace {

// Gates all counting; while it is false, allocations neither fail nor use up the countdown.
std::atomic<bool> g_armed{false};
// Countdown of counted allocations; the call that finds it at 1 is the one that fails.
std::atomic<long> g_left{0};
std::atomic<bool> g_failed{false};
std::atomic<Kind> g_failedKind{Kind::kNew};

// True for the one allocation that is to fail.
bool FailThisOne(Kind kind) noexcept {
    // While the counter is disarmed, g_left is left untouched.
    if (!g_armed.load(std::memory_order_acquire)) return false;
    // fetch_sub returns the value before the decrement. With FailNth(3), the first call sees 3 and
    // the second sees 2, so both succeed; the third sees 1 and fails. Later calls see 0, -1 and so
    // on and succeed, so each arming fails at most one allocation.
    if (g_left.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
    // The kind is stored before the release store of g_failed, so a caller that reads g_failed as
    // true through Disarm's acquire load also sees this kind.
    g_failedKind.store(kind, std::memory_order_relaxed);
    g_failed.store(true, std::memory_order_release);
    return true;
}

void* Allocate(std::size_t n) noexcept {
    // The block comes from the runtime's malloc past the wrapper, so operator new counts once as
    // kNew and not a second time as kMalloc. A request of zero becomes 1 so that new still returns
    // a usable non-null pointer; a null from malloc(0) would otherwise be taken for a failure.
    return FailThisOne(Kind::kNew) ? nullptr : __real_malloc(n ? n : 1);
}
void* AllocateAligned(std::size_t n, std::align_val_t a) noexcept {
    // Blocks from _aligned_malloc can only be released with _aligned_free, which is why the
    // aligned delete forms below use it.
    return FailThisOne(Kind::kNew) ? nullptr
                                   : _aligned_malloc(n ? n : 1, static_cast<std::size_t>(a));
}

// Counted as kBstr; when it is not the chosen allocation, it forwards to SysAllocStringLen
// unchanged.
BSTR WINAPI CountedSysAllocStringLen(const OLECHAR* text, UINT length) {
    if (FailThisOne(Kind::kBstr)) return nullptr;
    return ::SysAllocStringLen(text, length);
}

// For the whole run: the library's BSTRs count.
const zozad::ScopedSeam<platform::BstrAllocator> g_bstrs(platform::BstrAllocatorSeam(),
                                                         &CountedSysAllocStringLen);

}  // namespace

// Gives "?" for a value outside the three enumerators.
const char* KindName(Kind kind) noexcept {
    switch (kind) {
        case Kind::kNew:
            return "new";
        case Kind::kMalloc:
            return "malloc";
        case Kind::kBstr:
            return "BSTR";
    }
    return "?";
}

// The countdown and the cleared flag are stored before the release store of g_armed, so a thread
// that sees the counter armed also sees the new countdown. An n of 0 or less never fails anything,
// because the countdown never reads 1.
void FailNth(long n) noexcept {
    g_failed.store(false);
    g_left.store(n);
    g_armed.store(true, std::memory_order_release);
}

// Disarming comes first, so allocations the test makes after this point are not counted. false
// means fewer than n counted allocations happened while armed.
bool Disarm() noexcept {
    g_armed.store(false, std::memory_order_release);
    return g_failed.load(std::memory_order_acquire);
}

// FailNth does not reset the kind, so the result is meaningful only after Disarm has returned
// true; before any failure it is kNew.
Kind FailedKind() noexcept {
    return g_failedKind.load(std::memory_order_relaxed);
}

}  // namespace allocfail

// A failure is what the runtime gives when memory runs out: null and ENOMEM.
// realloc to 0 bytes frees, so it is not an allocation that can fail.
extern "C" void* __wrap_malloc(size_t n) {
    if (allocfail::FailThisOne(allocfail::Kind::kMalloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(n);
}
extern "C" void* __wrap_calloc(size_t count, size_t size) {
    if (allocfail::FailThisOne(allocfail::Kind::kMalloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_calloc(count, size);
}
extern "C" void* __wrap_realloc(void* p, size_t n) {
    if (n != 0 && allocfail::FailThisOne(allocfail::Kind::kMalloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_realloc(p, n);
}

// The throwing forms turn a null from Allocate into std::bad_alloc without calling any
// new-handler; the nothrow forms pass the null straight through.
void* operator new(std::size_t n) {
    if (void* p = allocfail::Allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = allocfail::Allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocfail::Allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocfail::Allocate(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = allocfail::AllocateAligned(n, a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
    if (void* p = allocfail::AllocateAligned(n, a)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocfail::AllocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocfail::AllocateAligned(n, a);
}

// Allocate got this block from the runtime's malloc, so free releases it. The sized and nothrow
// forms ignore their extra argument.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
// Pairs with AllocateAligned, whose _aligned_malloc blocks must not go to free.
void operator delete(void* p, std::align_val_t) noexcept {
    _aligned_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    _aligned_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    _aligned_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    _aligned_free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    _aligned_free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    _aligned_free(p);
}
