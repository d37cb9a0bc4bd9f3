#pragma once
// The connection to Lookout, the agent's policy-resolving component, and the
// three typed queries the policy manager stub asks it.
#include "core/lookout_codes.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/lookout_interface.h"
#include "policy/policy_seams.h"

#include <cstdint>
#include <string>

namespace LookoutWrapper {

class CPolicyWrapper final : public IResolvedPolicySource {
  public:
    // Creates Lookout and obtains its policy interface. Raises policy::ComError
    // with the failing HRESULT; a Lookout without the interface is accepted and
    // every later query raises E_POINTER.
    CPolicyWrapper();
    ~CPolicyWrapper() override;
    CPolicyWrapper(const CPolicyWrapper&) = delete;
    CPolicyWrapper& operator=(const CPolicyWrapper&) = delete;

    // The value is written only on success (ULong: whatever Lookout wrote).
    int32_t GetResolvedBoolPolicy(const std::wstring& policyId, bool& value) override;
    int32_t GetResolvedULongPolicy(const std::wstring& policyId, uint32_t& value) override;
    int32_t GetResolvedStringPolicy(const std::wstring& policyId, std::wstring& value) override;

  private:
    // The interface for the calling thread: the pointer itself in the apartment
    // that created it, otherwise a proxy from the global interface table.
    platform::ComPtr<ILookoutPolicy> InterfaceForThisThread() const;

    platform::ComPtr<ILookoutPolicy> policy_;
    DWORD gitCookie_ = 0;  // 0: not in the table, every thread uses policy_
    DWORD creatorThread_ = 0;
    bool createdInMta_ = false;
};

}  // namespace LookoutWrapper
