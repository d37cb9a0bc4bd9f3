/*
 * Holds the reader that supplies the configured attempt count; ReadRetryBudget answers false while
 * none is plugged in.
 */
#include "pipe/retry_budget.h"

namespace pipe_transport {

zozad::Seam<RetryBudgetReader>& RetryBudgetReaderSeam() noexcept {
    static zozad::Seam<RetryBudgetReader> seam(nullptr);
    return seam;
}

bool ReadRetryBudget(int32_t& attempts) {
    const RetryBudgetReader read = RetryBudgetReaderSeam().Get();
    return read && read(attempts);
}

}  // namespace pipe_transport
