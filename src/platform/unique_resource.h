#pragma once
// Move-only owners for the handle kinds the library uses. Each kind is a small
// traits struct (what "invalid" means and how to release); the owner releases in
// its destructor on every path and keeps the caller's last error intact.
#include "core/seam.h"
#include "platform/win.h"

#include <oleauto.h>
#include <unknwn.h>

#include <new>
#include <string_view>
#include <utility>

namespace platform {

template <class Traits>
class UniqueResource {
  public:
    using type = typename Traits::type;

    UniqueResource() noexcept = default;
    explicit UniqueResource(type value) noexcept : value_(value) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueResource() { reset(); }

    type get() const noexcept { return value_; }
    bool valid() const noexcept { return Traits::valid(value_); }
    explicit operator bool() const noexcept { return valid(); }

    // For out-parameters: releases what is held, then hands out the slot.
    type* put() noexcept {
        reset();
        return &value_;
    }
    [[nodiscard]] type release() noexcept { return std::exchange(value_, Traits::invalid()); }
    void reset(type next = Traits::invalid()) noexcept {
        const DWORD saved = ::GetLastError();
        if (Traits::valid(value_)) Traits::close(value_);
        value_ = next;
        ::SetLastError(saved);
    }

  private:
    type value_ = Traits::invalid();
};

// Kernel handles where failure is NULL (events, mutexes, processes, tokens, threads).
struct KernelHandleTraits {
    using type = HANDLE;
    static constexpr type invalid() noexcept { return nullptr; }
    static bool valid(type h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(type h) noexcept { ::CloseHandle(h); }
};
// Handles where failure is INVALID_HANDLE_VALUE (files, pipes, snapshots).
struct FileHandleTraits : KernelHandleTraits {
    static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
};
struct FindHandleTraits {
    using type = HANDLE;
    static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool valid(type h) noexcept { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    static void close(type h) noexcept { ::FindClose(h); }
};
// Registry keys; predefined roots (HKEY_LOCAL_MACHINE...) are never closed.
struct RegKeyTraits {
    using type = HKEY;
    static constexpr type invalid() noexcept { return nullptr; }
    static bool valid(type h) noexcept { return h != nullptr; }
    static void close(type h) noexcept {
        if (reinterpret_cast<ULONG_PTR>(h) < 0x80000000UL ||
            reinterpret_cast<ULONG_PTR>(h) > 0x8000000FUL)
            ::RegCloseKey(h);
    }
};
struct ServiceHandleTraits {
    using type = SC_HANDLE;
    static constexpr type invalid() noexcept { return nullptr; }
    static bool valid(type h) noexcept { return h != nullptr; }
    static void close(type h) noexcept { ::CloseServiceHandle(h); }
};
struct LocalMemTraits {
    using type = HLOCAL;
    static constexpr type invalid() noexcept { return nullptr; }
    static bool valid(type h) noexcept { return h != nullptr; }
    static void close(type h) noexcept { ::LocalFree(h); }
};

using UniqueHandle = UniqueResource<KernelHandleTraits>;
using UniqueFile = UniqueResource<FileHandleTraits>;
using UniqueFind = UniqueResource<FindHandleTraits>;
using UniqueRegKey = UniqueResource<RegKeyTraits>;
using UniqueServiceHandle = UniqueResource<ServiceHandleTraits>;
using UniqueLocalMem = UniqueResource<LocalMemTraits>;

// A registered event source, released by the deregistration call it was given
// (the event reporter's call table, which tests swap for a recorder).
class UniqueEventSource {
  public:
    using Deregister = BOOL(WINAPI*)(HANDLE source);

    UniqueEventSource() noexcept = default;
    UniqueEventSource(HANDLE source, Deregister deregister) noexcept
        : source_(source), deregister_(deregister) {}
    explicit UniqueEventSource(HANDLE source) noexcept
        : UniqueEventSource(source, &::DeregisterEventSource) {}
    UniqueEventSource(const UniqueEventSource&) = delete;
    UniqueEventSource& operator=(const UniqueEventSource&) = delete;
    UniqueEventSource(UniqueEventSource&& o) noexcept
        : source_(std::exchange(o.source_, nullptr)), deregister_(o.deregister_) {}
    UniqueEventSource& operator=(UniqueEventSource&& o) noexcept {
        if (this != &o) {
            reset();
            deregister_ = o.deregister_;
            source_ = std::exchange(o.source_, nullptr);
        }
        return *this;
    }
    ~UniqueEventSource() { reset(); }

    HANDLE get() const noexcept { return source_; }
    explicit operator bool() const noexcept { return source_ != nullptr; }
    void reset() noexcept {
        if (!source_) return;
        const DWORD saved = ::GetLastError();
        deregister_(std::exchange(source_, nullptr));
        ::SetLastError(saved);
    }

  private:
    HANDLE source_ = nullptr;
    Deregister deregister_ = &::DeregisterEventSource;
};

// A block from HeapAlloc on the process heap.
class HeapBlock {
  public:
    HeapBlock() noexcept = default;
    explicit HeapBlock(SIZE_T bytes) noexcept
        : p_(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, bytes)) {}
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    HeapBlock(HeapBlock&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    HeapBlock& operator=(HeapBlock&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~HeapBlock() { reset(); }
    void* get() const noexcept { return p_; }
    template <class T>
    T* as() const noexcept {
        return static_cast<T*>(p_);
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept {
        if (p_) ::HeapFree(::GetProcessHeap(), 0, std::exchange(p_, nullptr));
    }

  private:
    void* p_ = nullptr;
};

// Every BSTR this code allocates comes from here (SysAllocStringLen). A seam
// because Wine cannot be made to run out of memory on demand: the
// allocation-failure sweep fails it.
using BstrAllocator = BSTR(WINAPI*)(const OLECHAR* text, UINT length);
zozad::Seam<BstrAllocator>& BstrAllocatorSeam() noexcept;

// A BSTR that this code owns. Text is always copied in; a raw BSTR is adopted
// only through Attach or Receive.
class Bstr {
  public:
    Bstr() noexcept = default;
    // Null when the allocation fails.
    static Bstr Copy(std::wstring_view text) {
        Bstr b;
        b.s_ = BstrAllocatorSeam().Get()(text.data(), static_cast<UINT>(text.size()));
        return b;
    }
    // As Copy; a failed allocation throws std::bad_alloc.
    static Bstr CopyOrThrow(std::wstring_view text) {
        Bstr b = Copy(text);
        if (!b.s_) throw std::bad_alloc();
        return b;
    }
    static Bstr Attach(BSTR raw) noexcept {
        Bstr b;
        b.s_ = raw;
        return b;
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Bstr& operator=(Bstr&& o) noexcept {
        if (this != &o) {
            reset();
            s_ = std::exchange(o.s_, nullptr);
        }
        return *this;
    }
    ~Bstr() { reset(); }

    BSTR get() const noexcept { return s_; }
    BSTR* Receive() noexcept {
        reset();
        return &s_;
    }
    [[nodiscard]] BSTR Detach() noexcept { return std::exchange(s_, nullptr); }
    std::wstring_view view() const noexcept {
        return s_ ? std::wstring_view(s_, ::SysStringLen(s_)) : std::wstring_view();
    }
    void reset() noexcept {
        if (s_) ::SysFreeString(std::exchange(s_, nullptr));
    }

  private:
    BSTR s_ = nullptr;
};

// A counted COM interface pointer.
template <class T>
class ComPtr {
  public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes a new reference to p.
    explicit ComPtr(T* p) noexcept : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) noexcept : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Adopts a reference the caller already owns.
    static ComPtr Attach(T* p) noexcept {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T** put() noexcept {
        reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }
    void reset() noexcept {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    template <class U>
    HRESULT As(ComPtr<U>& out) const noexcept {
        return p_ ? p_->QueryInterface(__uuidof(U), out.put_void()) : E_POINTER;
    }

  private:
    T* p_ = nullptr;
};

}  // namespace platform
