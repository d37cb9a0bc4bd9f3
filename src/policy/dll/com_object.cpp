/*
 * Turns the exception being handled into an HRESULT, and caches one ITypeInfo for each of the
 * library's two dual interfaces. RegisteredTypeInfo loads the registered type library on the first
 * request for an interface and publishes the result in that interface's atomic slot, so concurrent
 * callers share one object. Each caller gets its own reference on top of the one the slot keeps.
 * ReleaseTypeInfos empties both slots.
 */
#include "policy/dll/com_object.h"

#include "core/com_error.h"
#include "zozad_h.h"

#include <new>
#include <stdexcept>
#include <system_error>

namespace policy {
namespace {

std::atomic<ITypeInfo*> g_policyInfo{nullptr};
std::atomic<ITypeInfo*> g_aboutInfo{nullptr};

// Maps an IID to its cache slot; any other interface has none, which RegisteredTypeInfo reports as
// E_NOINTERFACE.
std::atomic<ITypeInfo*>* SlotFor(REFIID iid) noexcept {
    if (::IsEqualIID(iid, IID_IKWPolicyProvider)) return &g_policyInfo;
    if (::IsEqualIID(iid, IID_IAboutInfoProvider)) return &g_aboutInfo;
    return nullptr;
}

}  // namespace

HRESULT ExceptionToHresult() noexcept {
    try {
        throw;
    } catch (const policy::ComError& e) {
        return e.hr();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    } catch (const std::system_error& e) {
        // A mutex or thread the runtime could not set up for want of memory
        // (the threads runtime makes a mutex's state on its first lock).
        const std::error_code code = e.code();
        return code == std::errc::not_enough_memory ||
                       code == std::errc::resource_unavailable_try_again
                   ? E_OUTOFMEMORY
                   : E_UNEXPECTED;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT RegisteredTypeInfo(REFIID iid, LCID lcid, ITypeInfo** info) noexcept {
    if (!info) return E_POINTER;
    *info = nullptr;
    std::atomic<ITypeInfo*>* slot = SlotFor(iid);
    if (!slot) return E_NOINTERFACE;
    ITypeInfo* current = slot->load();
    if (!current) {
        platform::ComPtr<ITypeLib> lib;
        HRESULT hr = ::LoadRegTypeLib(LIBID_ZOZADLib, 1, 0, lcid, lib.put());
        platform::ComPtr<ITypeInfo> loaded;
        if (SUCCEEDED(hr)) hr = lib->GetTypeInfoOfGuid(iid, loaded.put());
        if (FAILED(hr)) return hr;
        // Publish once; a thread that lost the race drops its copy.
        ITypeInfo* expected = nullptr;
        // On a lost race the exchange writes the winner's pointer into expected, and loaded
        // releases its own copy when it goes out of scope.
        if (slot->compare_exchange_strong(expected, loaded.get())) {
            current = loaded.Detach();
        } else {
            current = expected;
        }
    }
    current->AddRef();
    *info = current;
    return S_OK;
}

void ReleaseTypeInfos() noexcept {
    for (auto* slot : {&g_policyInfo, &g_aboutInfo})
        if (ITypeInfo* p = slot->exchange(nullptr)) p->Release();
}

}  // namespace policy
