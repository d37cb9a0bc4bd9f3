#pragma once
// The two things the policy manager stub reaches through a plug rather than a
// direct call: the source of resolved policies (the wrapper around the
// policy-resolving component) and the configuration store. Production code
// plugs the real ones once at start-up; tests plug fakes. Plain C++.
#include "config/config_inf.h"

#include <cstdint>
#include <memory>
#include <string>

namespace LookoutWrapper {

// Codes of the resolved-policy source, 0 to 12 (the component's own numbering).
// 0 and 5 mean a value was delivered; anything else is a failure.
inline constexpr bool IsResolvedPolicySuccess(int32_t code) noexcept {
    return code == 0 || code == 5;
}

// What the stub asks for a resolved policy. Each call returns the converted
// code. Bool and string outputs are written only on success; the number may be
// written in any case (the component writes it directly).
class IResolvedPolicySource {
  public:
    virtual ~IResolvedPolicySource() = default;
    virtual int32_t GetResolvedBoolPolicy(const std::wstring& policyId, bool& value) = 0;
    virtual int32_t GetResolvedULongPolicy(const std::wstring& policyId, uint32_t& value) = 0;
    virtual int32_t GetResolvedStringPolicy(const std::wstring& policyId, std::wstring& value) = 0;
};

// Creates the one source the stub owns. It may throw (the component cannot be
// created); the stub's construction then fails with that error.
using ResolvedPolicySourceFactory = std::unique_ptr<IResolvedPolicySource> (*)();

// Installs the factory (nullptr uninstalls). With none installed, or when it
// returns null, creating the stub throws std::logic_error: nothing has been
// plugged in to answer.
void SetResolvedPolicySourceFactory(ResolvedPolicySourceFactory factory) noexcept;
ResolvedPolicySourceFactory GetResolvedPolicySourceFactory() noexcept;

}  // namespace LookoutWrapper

namespace PolicyConfigAccess {

// Same shapes as Device::Config::GetConfigStore and GetCatalogueKeyPath, which
// production code installs here.
using StoreGetter = Device::Config::CConfigInf& (*)(int32_t kind);
using KeyPathBuilder = std::wstring (*)(int32_t catalogueId);

// Installs both (nullptr for either uninstalls). Until both are installed every
// policy read the stub makes counts as failed: the override is off and no
// machine policy is configured.
void SetConfigAccess(StoreGetter getStore, KeyPathBuilder keyPath) noexcept;

}  // namespace PolicyConfigAccess
