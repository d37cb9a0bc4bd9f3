/*
 * Each plug point is a function-local static, created empty on first use, so every caller reaches
 * the same instance whatever the start-up order.
 */
#include "policy/policy_seams.h"

namespace LookoutWrapper {

zozad::Seam<ResolvedPolicySourceFactory>& ResolvedPolicySourceFactorySeam() noexcept {
    static zozad::Seam<ResolvedPolicySourceFactory> seam(nullptr);
    return seam;
}

}  // namespace LookoutWrapper

namespace policy {

zozad::Seam<StoreGetter>& StoreGetterSeam() noexcept {
    static zozad::Seam<StoreGetter> seam(nullptr);
    return seam;
}

zozad::Seam<KeyPathBuilder>& KeyPathBuilderSeam() noexcept {
    static zozad::Seam<KeyPathBuilder> seam(nullptr);
    return seam;
}

}  // namespace policy
