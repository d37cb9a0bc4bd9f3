#include "platform/mta_usage.h"

#include <objbase.h>

namespace platform {
namespace {

// Looked up by name: Windows 7 lacks both functions (Windows 8 and Wine have them).
using IncrementFn = HRESULT(WINAPI*)(void** cookie);
using DecrementFn = HRESULT(WINAPI*)(void* cookie);

template <class Fn>
Fn Ole32Function(const char* name) noexcept {
    const HMODULE ole32 = ::GetModuleHandleW(L"ole32.dll");
    return ole32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(ole32, name)))
                 : nullptr;
}

}  // namespace

MtaUsage::MtaUsage(Via via) noexcept {
    if (via == Via::kBest) {
        if (const auto increment = Ole32Function<IncrementFn>("CoIncrementMTAUsage")) {
            hr_ = increment(&cookie_);
            if (SUCCEEDED(hr_)) return;
            cookie_ = nullptr;
        }
    }
    // The fallback: one thread of ours joins the MTA and waits, without ever
    // running caller code, until this owner goes.
    stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_ || !ready) {
        hr_ = HRESULT_FROM_WIN32(::GetLastError());
        return;
    }
    HRESULT joined = E_UNEXPECTED;
    try {
        keeper_ = std::thread([stop = stop_.get(), readyEvent = ready.get(), &joined] {
            const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            joined = hr;
            ::SetEvent(readyEvent);  // `joined` is not touched after this
            if (FAILED(hr)) return;
            ::WaitForSingleObject(stop, INFINITE);
            ::CoUninitialize();
        });
    } catch (...) {  // no thread to be had
        hr_ = E_OUTOFMEMORY;
        return;
    }
    ::WaitForSingleObject(ready.get(), INFINITE);
    hr_ = joined;
    if (FAILED(hr_)) keeper_.join();
}

MtaUsage::~MtaUsage() {
    if (cookie_) {
        if (const auto decrement = Ole32Function<DecrementFn>("CoDecrementMTAUsage"))
            decrement(cookie_);
    }
    if (keeper_.joinable()) {
        ::SetEvent(stop_.get());
        keeper_.join();
    }
}

}  // namespace platform
