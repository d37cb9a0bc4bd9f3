/*
 * Implements the methods of the two automation classes. Policy queries go to the policy manager
 * stub singleton, and the two paths come from the device configuration. Each method runs its body
 * through ComBoundary, so exceptions become HRESULTs. BSTR arguments are read as wide strings, and
 * any BSTR result is allocated by a copy that throws when it fails.
 */
#include "policy/dll/automation_classes.h"

#include "location/config_root.h"
#include "policy/policy_mgr_stub.h"

#include <new>
#include <string>

namespace policy {
namespace {

// A BSTR argument as a wide string, up to its first NUL; a null BSTR is COM's
// empty string.
std::wstring ToWString(BSTR s) {
    return s ? std::wstring(s) : std::wstring();
}

BSTR AllocOrThrow(const std::wstring& text) {
    // Detach hands the new BSTR to the COM caller, who then owns and frees it; a failed copy
    // throws, and the enclosing ComBoundary turns that into the returned HRESULT.
    return platform::Bstr::CopyOrThrow(text).Detach();
}

}  // namespace

HRESULT CKWPolicyProvider::RetrieveUnsignedLongPolicy(BSTR bstrPolicyId, ULONG ulDefaultVal,
                                                      ULONG* lPolicyVal) {
    return ComBoundary([&]() -> HRESULT {
        if (!lPolicyVal) return E_POINTER;
        const uint32_t defaultVal = ulDefaultVal;
        uint32_t value = 0;
        const int32_t pmsRet = CPolicyMgrStub::Instance().RetrieveUnsignedLongPolicy(
            ToWString(bstrPolicyId), defaultVal, value, true);
        *lPolicyVal = value;
        // The output is written before the status is mapped, so an error from the stub still
        // returns whatever value the stub left in value, or 0 if it set none.
        return HresultForPmsRet(pmsRet);
    });
}

HRESULT CKWPolicyProvider::RetrieveStringPolicy(BSTR bstrPolicyId, BSTR bstrDefaultVal,
                                                BSTR* bstrPolicyVal) {
    // Nulled first and outside the boundary, so a throw from the stub or from the allocation
    // leaves the caller a null string rather than an uninitialised pointer.
    if (bstrPolicyVal) *bstrPolicyVal = nullptr;
    return ComBoundary([&]() -> HRESULT {
        std::wstring value;
        const int32_t pmsRet = CPolicyMgrStub::Instance().RetrieveWStringPolicy(
            ToWString(bstrPolicyId), ToWString(bstrDefaultVal), value);
        // A null output pointer is tolerated here: the stub is still queried and only its mapped
        // status comes back.
        if (bstrPolicyVal) *bstrPolicyVal = AllocOrThrow(value);
        return HresultForPmsRet(pmsRet);
    });
}

HRESULT CKWPolicyProvider::RetrieveBoolPolicy(BSTR bstrPolicyId, VARIANT_BOOL bDefaultVal,
                                              VARIANT_BOOL* bPolicyVal) {
    return ComBoundary([&]() -> HRESULT {
        if (!bPolicyVal) return E_POINTER;
        const bool defaultVal = bDefaultVal == VARIANT_TRUE;  // 1 is not VARIANT_TRUE
        bool value = false;
        const int32_t pmsRet = CPolicyMgrStub::Instance().RetrieveBoolPolicy(
            ToWString(bstrPolicyId), defaultVal, value, false);
        *bPolicyVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return HresultForPmsRet(pmsRet);
    });
}

HRESULT CAboutInfoProvider::GetKWRegistryRoot(BSTR* bstrKWRegistryRoot) {
    if (bstrKWRegistryRoot) *bstrKWRegistryRoot = nullptr;
    return ComBoundary([&]() -> HRESULT {
        // With no output pointer this still returns S_OK; otherwise any exception from reading the
        // root or copying it becomes the result, and the output stays null.
        if (bstrKWRegistryRoot) *bstrKWRegistryRoot = AllocOrThrow(Device::Config::GetConfigRoot());
        return S_OK;
    });
}

HRESULT CAboutInfoProvider::GetKWInstallPath(BSTR* bstrKWInstallPath) {
    if (bstrKWInstallPath) *bstrKWInstallPath = nullptr;
    return ComBoundary([&]() -> HRESULT {
        if (bstrKWInstallPath)
            *bstrKWInstallPath = AllocOrThrow(Device::Config::GetInstallDirectory());
        return S_OK;
    });
}

}  // namespace policy
