/*
 * Each seam is a function-local static, created on first use and off by default.
 */
#include "log/log_test_hooks.h"

namespace logging {

zozad::Seam<LineObserver>& LineObserverSeam() noexcept {
    static zozad::Seam<LineObserver> seam(nullptr);
    return seam;
}

zozad::Seam<int32_t>& LevelOverrideSeam() noexcept {
    static zozad::Seam<int32_t> seam(0);
    return seam;
}

}  // namespace logging
