#pragma once
// The two creatable automation classes.
#include "core/policy_rules.h"
#include "policy/dll/com_object.h"
#include "zozad_h.h"

namespace policy {

// Hands every policy query to the policy manager stub.
class CKWPolicyProvider final : public DualObject<IKWPolicyProvider, IID_IKWPolicyProvider> {
  public:
    HRESULT STDMETHODCALLTYPE RetrieveUnsignedLongPolicy(BSTR bstrPolicyId, ULONG ulDefaultVal,
                                                         ULONG* lPolicyVal) override;
    HRESULT STDMETHODCALLTYPE RetrieveStringPolicy(BSTR bstrPolicyId, BSTR bstrDefaultVal,
                                                   BSTR* bstrPolicyVal) override;
    HRESULT STDMETHODCALLTYPE RetrieveBoolPolicy(BSTR bstrPolicyId, VARIANT_BOOL bDefaultVal,
                                                 VARIANT_BOOL* bPolicyVal) override;
};

// Reports where the agent keeps its configuration and where it is installed.
class CAboutInfoProvider final : public DualObject<IAboutInfoProvider, IID_IAboutInfoProvider> {
  public:
    HRESULT STDMETHODCALLTYPE GetKWRegistryRoot(BSTR* bstrKWRegistryRoot) override;
    HRESULT STDMETHODCALLTYPE GetKWInstallPath(BSTR* bstrKWInstallPath) override;
};

}  // namespace policy
