#pragma once
// COM plumbing shared by the library's classes: the exception firewall, the
// type information of the registered type library, and an IUnknown/IDispatch
// base for dual interfaces.
#include "platform/ref_counted.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/kwsdk_module.h"

#include <oaidl.h>

namespace policy {

// Every COM method and export runs its body through here: no C++ exception
// leaves the library. A COM error becomes its HRESULT, exhausted memory
// E_OUTOFMEMORY, anything else E_UNEXPECTED.
HRESULT ExceptionToHresult() noexcept;  // call from a catch (...) block
template <class Body>
HRESULT ComBoundary(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return ExceptionToHresult();
    }
}

// Type information of one interface of the registered type library (LIBID,
// version 1.0, the first caller's locale), loaded on first use and kept.
HRESULT RegisteredTypeInfo(REFIID iid, LCID lcid, ITypeInfo** info) noexcept;
// Releases what RegisteredTypeInfo keeps; called when the library is unloaded.
void ReleaseTypeInfos() noexcept;

// IUnknown and IDispatch for a class with one dual interface. Each live
// instance holds one module lock. Instances keep no state besides the count.
template <class Interface, const IID& kIid>
class DualObject : public platform::RefCounted<Interface> {
  public:
    DualObject() noexcept { policy::Module().Lock(); }
    ~DualObject() override { policy::Module().Unlock(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!::IsEqualIID(iid, IID_IUnknown) && !::IsEqualIID(iid, IID_IDispatch) &&
            !::IsEqualIID(iid, kIid))
            return E_NOINTERFACE;
        *ppv = static_cast<Interface*>(this);
        this->AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return RegisteredTypeInfo(kIid, lcid, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override {
        if (!::IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        platform::ComPtr<ITypeInfo> info;
        const HRESULT hr = RegisteredTypeInfo(kIid, lcid, info.put());
        return FAILED(hr) ? hr : info->GetIDsOfNames(names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                     UINT* argErr) override {
        if (!::IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        platform::ComPtr<ITypeInfo> info;
        const HRESULT hr = RegisteredTypeInfo(kIid, lcid, info.put());
        return FAILED(hr) ? hr
                          : info->Invoke(static_cast<Interface*>(this), id, flags, params, result,
                                         excep, argErr);
    }
};

// Creates T and asks it for iid; the count starts at 1, so a failed query frees it.
template <class T>
HRESULT CreateAndQuery(REFIID iid, void** ppv) noexcept {
    return ComBoundary([&]() -> HRESULT {
        T* obj = new T();
        const HRESULT hr = obj->QueryInterface(iid, ppv);
        obj->Release();
        return hr;
    });
}

}  // namespace policy
