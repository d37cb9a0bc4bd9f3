#include "policy/library_startup.h"

#include "config/config_root.h"
#include "policy/lookout_wrapper.h"
#include "policy/policy_seams.h"

#include <memory>

namespace policy {
namespace {

std::unique_ptr<LookoutWrapper::IResolvedPolicySource> CreateLookoutSource() {
    return std::make_unique<LookoutWrapper::CPolicyWrapper>();
}

}  // namespace

void PlugProductionSeams() noexcept {
    LookoutWrapper::SetResolvedPolicySourceFactory(&CreateLookoutSource);
    PolicyConfigAccess::SetConfigAccess(&Device::Config::GetConfigStore, &Device::Config::GetCatalogueKeyPath);
}

}  // namespace policy
