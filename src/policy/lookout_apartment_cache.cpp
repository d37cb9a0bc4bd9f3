#include "policy/lookout_apartment_cache.h"

#include "platform/ref_counted.h"

#include <objidl.h>

#include <new>
#include <utility>

namespace LookoutWrapper {
namespace {

class ApartmentEndSpy;

// One per thread. Trivially destructible on purpose: nothing may run for it
// at thread exit (see the header).
struct Slot {
    uint64_t owner = 0;
    unsigned generation = 0;
    ILookoutPolicy* kept = nullptr;  // one reference, valid in the thread's current apartment
    ApartmentEndSpy* spy = nullptr;  // registered for the current apartment, or none
    ULARGE_INTEGER cookie{};
};
thread_local Slot t_slot;

// Empties the slot, then releases what it kept: the release may pump
// messages, and a query it lets in finds the slot consistent.
void Drop(Slot& slot) noexcept {
    ILookoutPolicy* const kept = std::exchange(slot.kept, nullptr);
    slot.owner = 0;
    if (kept) kept->Release();
}

// COM keeps the spy in the thread's own data and calls it at the thread's last
// CoUninitialize, whenever that comes: the code must stay loaded. From the
// first spy on, the library pins itself in the process. (DllCanUnloadNow
// answers as before: a registered spy is not a live object of the library.)
bool PinThisModule() noexcept {
    static const bool pinned = [] {
        HMODULE self = nullptr;
        return ::GetModuleHandleExW(
                   GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                   reinterpret_cast<LPCWSTR>(&PinThisModule), &self) != FALSE;
    }();
    return pinned;
}

// Tells the slot of its thread that the apartment is about to end.
class ApartmentEndSpy final : public platform::RefCounted<IInitializeSpy> {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IInitializeSpy)) {
            *object = static_cast<IInitializeSpy*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE PreInitialize(DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostInitialize(HRESULT init, DWORD, DWORD) override { return init; }
    // The last CoUninitialize of the thread: its apartment still stands.
    HRESULT STDMETHODCALLTYPE PreUninitialize(DWORD aptRefs) override {
        if (aptRefs == 1) Drop(t_slot);
        return S_OK;
    }
    // The apartment has gone; a later one gets a spy of its own when it keeps
    // something.
    HRESULT STDMETHODCALLTYPE PostUninitialize(DWORD aptRefs) override {
        Slot& slot = t_slot;
        if (aptRefs == 0 && slot.spy == this) {
            slot.spy = nullptr;
            ::CoRevokeInitializeSpy(slot.cookie);  // may destroy this object: nothing after it
        }
        return S_OK;
    }
};

}  // namespace

platform::ComPtr<ILookoutPolicy> ApartmentCache::Find(uint64_t owner,
                                                      unsigned generation) noexcept {
    const Slot& slot = t_slot;
    if (!slot.kept || slot.owner != owner || slot.generation != generation) return {};
    return platform::ComPtr<ILookoutPolicy>(slot.kept);
}

bool ApartmentCache::Keep(uint64_t owner, unsigned generation, ILookoutPolicy* p) noexcept {
    Slot& slot = t_slot;
    if (!slot.spy) {
        if (!PinThisModule()) return false;
        auto* spy = new (std::nothrow) ApartmentEndSpy();
        if (!spy) return false;
        ULARGE_INTEGER cookie{};
        const HRESULT hr = ::CoRegisterInitializeSpy(spy, &cookie);
        spy->Release();  // COM holds it while registered
        if (FAILED(hr)) return false;
        slot.spy = spy;
        slot.cookie = cookie;
    }
    p->AddRef();
    ILookoutPolicy* const previous = std::exchange(slot.kept, p);
    slot.owner = owner;
    slot.generation = generation;
    if (previous) previous->Release();  // last: it may let a query in
    return true;
}

}  // namespace LookoutWrapper
