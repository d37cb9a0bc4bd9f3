#include "policy/library_startup.h"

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
}

}  // namespace policy
