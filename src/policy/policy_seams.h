#pragma once
// The two things the policy manager stub reaches through a plug rather than a
// direct call: the source of resolved policies (the wrapper around the
// policy-resolving component) and the configuration store. The composition
// root plugs the real ones once at start-up; tests plug fakes.
#include "core/config_inf.h"
#include "core/lookout_codes.h"
#include "core/seam.h"

#include <cstdint>
#include <memory>
#include <string>

namespace LookoutWrapper {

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

// Empty until the composition root plugs Lookout in (tests plug fakes). With
// none plugged, or when it returns null, creating the stub throws
// std::logic_error: nothing has been plugged in to answer.
zozad::Seam<ResolvedPolicySourceFactory>& ResolvedPolicySourceFactorySeam() noexcept;

}  // namespace LookoutWrapper

namespace policy {

// Same shapes as Device::Config::GetConfigStore and GetCatalogueKeyPath, which
// production code installs here.
using StoreGetter = Device::Config::CConfigInf& (*)(int32_t kind);
using KeyPathBuilder = std::wstring (*)(int32_t catalogueId);

// Empty until plugged. Until both are plugged every policy read the stub makes
// counts as failed: the override is off and no machine policy is configured.
zozad::Seam<StoreGetter>& StoreGetterSeam() noexcept;
zozad::Seam<KeyPathBuilder>& KeyPathBuilderSeam() noexcept;

}  // namespace policy
