#include "failing_new.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace allocfail {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_left{0};
std::atomic<bool> g_failed{false};

// True for the one allocation that is to fail.
bool FailThisOne() noexcept {
    if (!g_armed.load(std::memory_order_acquire)) return false;
    if (g_left.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
    g_failed.store(true, std::memory_order_release);
    return true;
}

void* Allocate(std::size_t n) noexcept {
    return FailThisOne() ? nullptr : std::malloc(n ? n : 1);
}
void* AllocateAligned(std::size_t n, std::align_val_t a) noexcept {
    return FailThisOne() ? nullptr : _aligned_malloc(n ? n : 1, static_cast<std::size_t>(a));
}

}  // namespace

void FailNth(long n) noexcept {
    g_failed.store(false);
    g_left.store(n);
    g_armed.store(true, std::memory_order_release);
}

bool Disarm() noexcept {
    g_armed.store(false, std::memory_order_release);
    return g_failed.load(std::memory_order_acquire);
}

}  // namespace allocfail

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
