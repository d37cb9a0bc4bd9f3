// Lookout substitute: an in-process COM server with Lookout's class and
// interface identities whose answers are set in the registry (see README.md).
// Every answer is read at the moment of the call, so a test or an
// administrator can change it without restarting anything.
#include "platform/ref_counted.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "lookout_h.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::UniqueRegKey;

// Policy answers live under kPoliciesKey, one subkey per policy id, and the switch OfferInterface
// lives directly under kSettingsKey; all of them are read from HKEY_LOCAL_MACHINE.
constexpr wchar_t kSettingsKey[] = L"SOFTWARE\\LookoutSubstitute";
constexpr wchar_t kPoliciesKey[] = L"SOFTWARE\\LookoutSubstitute\\Policies";
constexpr wchar_t kProgId[] = L"Lookout.PolicyProvider";
// Written as the InprocServer32 ThreadingModel, so COM may create the object in either a
// single-threaded or a multithreaded apartment.
constexpr wchar_t kThreadingModel[] = L"Both";
// A policy without a key of its own is answered with this error code.
constexpr LONG kUnknownPolicyErrorCode = 3;

// Set by DllMain at process attach; ModulePath reads it for registration and for loading the type
// library from this module's own file.
HMODULE g_module = nullptr;
// Counts live objects plus LockServer locks together; DllCanUnloadNow reports S_OK only when it is
// zero.
std::atomic<long> g_locks{0};

class LookoutPolicy;
// The live objects, so that a test can disconnect them (DisconnectObjects).
std::recursive_mutex g_liveLock;  // disconnecting may destroy an object
// Raw pointers with no reference held; each object adds itself in its constructor and erases
// itself in its destructor, so while the lock is held every entry is a live object.
std::vector<LookoutPolicy*> g_live;
std::atomic<long> g_created{0};  // every object ever made, for tests (CreatedObjects)

// Starts with MAX_PATH characters and doubles the buffer while the result fills it completely,
// since that means the path was cut short. For a 300-character path, the first call returns 260 of
// 260, the buffer grows to 520, and the second call returns 300, which is kept. A failed call
// gives an empty string.
std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The braced text form of a GUID is 38 characters plus the terminator, so 64 characters leave
// room; registry key names use this form.
std::wstring GuidText(REFGUID g) {
    wchar_t text[64] = {};
    ::StringFromGUID2(g, text, 64);
    return text;
}

// Leaves `out` untouched when the value is missing or is not a DWORD, so a caller that presets a
// default keeps it.
bool ReadDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD& out) {
    DWORD v = 0, cb = sizeof v;
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &v, &cb) !=
        ERROR_SUCCESS)
        return false;
    out = v;
    return true;
}

// The first call only asks for the size in bytes. The buffer gets one extra character, and the
// result is cut at the first null. If the value grows between the two calls, the second call fails
// and the result is false.
bool ReadString(HKEY root, const std::wstring& key, const wchar_t* name, std::wstring& out) {
    DWORD cb = 0;
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &cb) !=
        ERROR_SUCCESS)
        return false;
    // Example: "abc" stored with its terminator reports 8 bytes, giving a 5-character buffer that
    // is trimmed to 3 characters.
    std::wstring s(cb / sizeof(wchar_t) + 1, L'\0');
    cb = static_cast<DWORD>(s.size() * sizeof(wchar_t));
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, s.data(), &cb) !=
        ERROR_SUCCESS)
        return false;
    s.resize(wcsnlen(s.c_str(), s.size()));
    out = std::move(s);
    return true;
}

// The configured answer for one policy.
struct Answer {
    bool known = false;  // the policy has a key
    // Without an ErrorCode value, a known policy leaves the caller's errorCode as it was.
    bool setsErrorCode = false;
    LONG errorCode = 0;
    // hasNumber and hasText both come from the one value named Value, so at most one of them is
    // true for a policy.
    bool hasNumber = false;
    DWORD number = 0;
    bool hasText = false;
    std::wstring text;
    // When set, GetStringPolicy hands back a null BSTR even if Value exists.
    bool nullString = false;
    // From the HResult value. Every getter returns it, including for an unknown policy, which
    // keeps S_OK.
    HRESULT result = S_OK;
};

// Builds the key path from the full BSTR length given by SysStringLen. A missing key gives an
// Answer with known false and all defaults.
Answer ReadAnswer(BSTR policyId) {
    Answer a;
    const std::wstring key =
        std::wstring(kPoliciesKey) + L"\\" +
        std::wstring(policyId ? policyId : L"", policyId ? ::SysStringLen(policyId) : 0);
    UniqueRegKey k;
    // The key is opened only to test that it exists; the values are then read by path from
    // HKEY_LOCAL_MACHINE.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS)
        return a;
    a.known = true;
    DWORD v = 0;
    if (ReadDword(HKEY_LOCAL_MACHINE, key, L"ErrorCode", v)) {
        a.setsErrorCode = true;
        a.errorCode = static_cast<LONG>(v);
    }
    a.hasNumber = ReadDword(HKEY_LOCAL_MACHINE, key, L"Value", a.number);
    a.hasText = ReadString(HKEY_LOCAL_MACHINE, key, L"Value", a.text);
    if (ReadDword(HKEY_LOCAL_MACHINE, key, L"NullString", v)) a.nullString = v != 0;
    if (ReadDword(HKEY_LOCAL_MACHINE, key, L"HResult", v)) a.result = static_cast<HRESULT>(v);
    return a;
}

// Without an OfferInterface value the default of 1 stands. Setting it to 0 hides only
// ILookoutPolicy from QueryInterface; IDispatch stays available.
bool OffersPolicyInterface() {
    DWORD v = 1;
    ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, L"OfferInterface", v);
    return v != 0;
}

// The function-local static is initialised once, on the first call. If loading fails, every later
// call also gets null and the load is not tried again.
ITypeInfo* PolicyTypeInfo() {
    static ITypeInfo* const info = []() -> ITypeInfo* {
        ComPtr<ITypeLib> lib;
        if (FAILED(::LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, lib.put()))) return nullptr;
        ITypeInfo* ti = nullptr;
        if (FAILED(lib->GetTypeInfoOfGuid(IID_ILookoutPolicy, &ti))) return nullptr;
        return ti;  // kept for the life of the process
    }();
    return info;
}

// Each instance counts itself in g_locks and g_created and lists itself in g_live for
// DisconnectLiveObjects. Every getter reads the registry afresh through ReadAnswer, and late-bound
// calls reach the same getters through the cached type information.
class LookoutPolicy final : public platform::RefCounted<ILookoutPolicy> {
  public:
    LookoutPolicy() {
        std::lock_guard lock(g_liveLock);
        g_live.push_back(this);
        ++g_locks;
        ++g_created;
    }
    ~LookoutPolicy() override {
        {
            std::lock_guard lock(g_liveLock);
            g_live.erase(std::find(g_live.begin(), g_live.end(), this));
        }
        // Decremented after the object has left g_live, so DllCanUnloadNow cannot report zero
        // while the object is still listed.
        --g_locks;
    }

    // IUnknown and IDispatch are always answered. ILookoutPolicy is answered only while
    // OfferInterface allows it, and all three get the same pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IDispatch)) {
            *ppv = static_cast<ILookoutPolicy*>(this);
        } else if (::IsEqualIID(iid, IID_ILookoutPolicy)) {
            if (!OffersPolicyInterface()) return E_NOINTERFACE;
            *ppv = static_cast<ILookoutPolicy*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        // Only one type information exists, at index 0.
        if (index != 0) return DISP_E_BADINDEX;
        ITypeInfo* ti = PolicyTypeInfo();
        if (!ti) return TYPE_E_CANTLOADLIBRARY;
        ti->AddRef();
        *info = ti;
        return S_OK;
    }
    // Both dispatch methods delegate to the standard DispGetIDsOfNames and DispInvoke helpers with
    // the type information from this module. If that cannot be loaded, they return
    // TYPE_E_CANTLOADLIBRARY.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        ITypeInfo* ti = PolicyTypeInfo();
        return ti ? ::DispGetIDsOfNames(ti, names, count, ids) : TYPE_E_CANTLOADLIBRARY;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
        ITypeInfo* ti = PolicyTypeInfo();
        return ti ? ::DispInvoke(static_cast<ILookoutPolicy*>(this), ti, id, flags, params, result,
                                 excep, argErr)
                  : TYPE_E_CANTLOADLIBRARY;
    }

    // The first LONG argument is ignored. The DWORD is stored unchanged, so a Value of 5 returns 5
    // rather than being folded to a boolean.
    HRESULT STDMETHODCALLTYPE GetBoolPolicy(LONG, BSTR policyId, LONG* value,
                                            LONG* errorCode) override {
        return Number(policyId, errorCode, [&](DWORD n) {
            if (value) *value = static_cast<LONG>(n);
        });
    }
    // The cast to LONG reinterprets DWORDs above 0x7FFFFFFF, so 0xFFFFFFFF reads back as -1.
    HRESULT STDMETHODCALLTYPE GetLongPolicy(LONG, BSTR policyId, LONG* value,
                                            LONG* errorCode) override {
        return Number(policyId, errorCode, [&](DWORD n) {
            if (value) *value = static_cast<LONG>(n);
        });
    }
    HRESULT STDMETHODCALLTYPE GetULongPolicy(LONG, BSTR policyId, ULONG* value,
                                             LONG* errorCode) override {
        return Number(policyId, errorCode, [&](DWORD n) {
            if (value) *value = n;
        });
    }
    // *value is cleared first, so it stays null for an unknown policy or when NullString is set.
    // Otherwise the text is the string Value, else the DWORD in decimal (42 becomes "42"), else
    // empty. The caller owns the detached BSTR. a.result is returned whatever was stored.
    HRESULT STDMETHODCALLTYPE GetStringPolicy(LONG, BSTR policyId, BSTR* value,
                                              LONG* errorCode) override {
        try {
            if (value) *value = nullptr;
            const Answer a = ReadAnswer(policyId);
            Answer2ErrorCode(a, errorCode);
            if (value && a.known && !a.nullString) {
                const std::wstring text = a.hasText     ? a.text
                                          : a.hasNumber ? std::to_wstring(a.number)
                                                        : L"";
                *value = Bstr::Copy(text).Detach();
            }
            return a.result;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

  private:
    // Unknown policy: 3. Known policy with ErrorCode: that value. Known policy without ErrorCode:
    // left untouched.
    static void Answer2ErrorCode(const Answer& a, LONG* errorCode) {
        if (!errorCode) return;
        if (!a.known)
            *errorCode = kUnknownPolicyErrorCode;
        else if (a.setsErrorCode)
            *errorCode = a.errorCode;
    }
    // Shared by the three numeric getters. `store` runs only when the policy is known and Value is
    // a DWORD, so a string Value leaves *value unchanged.
    template <class Store>
    static HRESULT Number(BSTR policyId, LONG* errorCode, Store store) noexcept {
        try {
            const Answer a = ReadAnswer(policyId);
            Answer2ErrorCode(a, errorCode);
            if (a.known && a.hasNumber) store(a.number);
            return a.result;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
};

// A single static instance; AddRef and Release return fixed counts and never free it.
class Factory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!::IsEqualIID(iid, IID_IUnknown) && !::IsEqualIID(iid, IID_IClassFactory))
            return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // static object
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        LookoutPolicy* obj = nullptr;
        try {
            obj = new LookoutPolicy();
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // A refused interface, such as ILookoutPolicy while OfferInterface is 0, comes back as
        // E_NOINTERFACE with *ppv null.
        const HRESULT hr = obj->QueryInterface(iid, ppv);
        obj->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        // Shares g_locks with the live objects, so a locked server also blocks unloading.
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }
};

Factory g_factory;

// Works on a copy of the list because a disconnect can destroy an object, whose destructor then
// erases it from g_live. Before each call it checks that the object is still listed, since an
// earlier disconnect may already have destroyed it. Returns -1 if copying the list throws.
LONG DisconnectLiveObjects() noexcept {
    try {
        std::lock_guard lock(g_liveLock);
        const std::vector<LookoutPolicy*> live = g_live;
        LONG disconnected = 0;
        for (LookoutPolicy* obj : live) {
            if (std::find(g_live.begin(), g_live.end(), obj) == g_live.end()) continue;
            if (SUCCEEDED(::CoDisconnectObject(static_cast<ILookoutPolicy*>(obj), 0)))
                ++disconnected;
        }
        return disconnected;
    } catch (...) {
        return -1;
    }
}

// The byte count includes the terminator: "Both" is 5 characters, so 10 bytes.
LSTATUS SetString(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    return ::RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Writes the CLSID and ProgID keys under HKEY_CLASSES_ROOT in order and stops at the first
// failure, returning it as an HRESULT; keys already written stay. The type library is then
// registered from this module's own file.
HRESULT Register() {
    std::wstring path = ModulePath();
    const std::wstring clsidKey = L"CLSID\\" + GuidText(CLSID_LookoutPolicy);
    const std::wstring progIdKey = kProgId;
    LSTATUS st = SetString(clsidKey, nullptr, L"Lookout policy object (substitute)");
    if (st == ERROR_SUCCESS) st = SetString(clsidKey + L"\\InprocServer32", nullptr, path);
    if (st == ERROR_SUCCESS)
        st = SetString(clsidKey + L"\\InprocServer32", L"ThreadingModel", kThreadingModel);
    if (st == ERROR_SUCCESS) st = SetString(clsidKey + L"\\ProgID", nullptr, kProgId);
    if (st == ERROR_SUCCESS)
        st = SetString(progIdKey, nullptr, L"Lookout policy object (substitute)");
    if (st == ERROR_SUCCESS)
        st = SetString(progIdKey + L"\\CLSID", nullptr, GuidText(CLSID_LookoutPolicy));
    if (st != ERROR_SUCCESS) return HRESULT_FROM_WIN32(st);
    ComPtr<ITypeLib> lib;
    HRESULT hr = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.put());
    // RegisterTypeLib takes a non-const path, hence data() on the local copy.
    if (SUCCEEDED(hr)) hr = ::RegisterTypeLib(lib.get(), path.data(), nullptr);
    return hr;
}

HRESULT Unregister() {
    const std::wstring clsidKey = L"CLSID\\" + GuidText(CLSID_LookoutPolicy);
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, clsidKey.c_str());
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
    // The outcomes for a type library that is missing or unreadable in the registry count as
    // success, so unregistering twice is not an error; the results of deleting the keys are
    // ignored.
    const HRESULT hr =
        ::UnRegisterTypeLib(LIBID_LookoutSubstituteLib, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
    return hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_CANTLOADLIBRARY ? S_OK : hr;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Thread attach and detach notifications are turned off because nothing here uses them.
        g_module = instance;
        ::DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only CLSID_LookoutPolicy is served, always through the static factory.
    if (!::IsEqualCLSID(clsid, CLSID_LookoutPolicy)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, ppv);
}

STDAPI DllCanUnloadNow() {
    // S_FALSE while any object is alive or any LockServer lock is held.
    return g_locks.load() == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
    // Converts any C++ exception from building registry paths into an HRESULT, so none escapes the
    // exported function.
    try {
        return Register();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

STDAPI DllUnregisterServer() {
    try {
        return Unregister();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// For tests: CoDisconnectObject on every live object of the caller's
// apartment, as when the real Lookout's apartment or server goes away under
// its clients. Returns the number of objects for which the call succeeded.
extern "C" LONG WINAPI DisconnectObjects() {
    return DisconnectLiveObjects();
}

// For tests: how many objects were made since the library loaded, so that a
// test can tell a client that connected again from one that did not.
extern "C" LONG WINAPI CreatedObjects() {
    // g_created is only ever incremented, so the count includes objects already destroyed.
    return g_created.load();
}
