#include "policy/dll/class_factory.h"

#include "policy/dll/automation_classes.h"

namespace policy {
namespace {

// One shared, thread-safe class object per class. The cache holds one
// reference; every reference a caller holds also holds a module lock, so the
// library stays loaded while anyone keeps a class object.
class ClassFactory final : public IClassFactory {
  public:
    using Create = HRESULT (*)(REFIID, void**) noexcept;
    explicit constexpr ClassFactory(Create create) noexcept : create_(create) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!::IsEqualIID(iid, IID_IUnknown) && !::IsEqualIID(iid, IID_IClassFactory))
            return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        const ULONG n = ++refs_;
        if (n == 2) policy::Module().Lock();
        return n;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 1) policy::Module().Unlock();
        return n;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return create_(iid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        lock ? policy::Module().Lock() : policy::Module().Unlock();
        return S_OK;
    }

  private:
    std::atomic<ULONG> refs_{1};
    Create create_;
};

// Ready before DllMain: COM may ask for a class object as soon as the library
// is loaded. They hold a function pointer and a count and log nothing.
ClassFactory g_policyFactory(&CreateAndQuery<CKWPolicyProvider>);
ClassFactory g_aboutFactory(&CreateAndQuery<CAboutInfoProvider>);

}  // namespace

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (::IsEqualCLSID(clsid, CLSID_KWPolicyProvider))
        return g_policyFactory.QueryInterface(iid, ppv);
    if (::IsEqualCLSID(clsid, CLSID_AboutInfoProvider))
        return g_aboutFactory.QueryInterface(iid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace policy
