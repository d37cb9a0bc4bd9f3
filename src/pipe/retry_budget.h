#pragma once
// How many attempts a client makes to open a pipe end. The number is a
// configuration value, which this layer cannot read itself: the composition
// root plugs in the reader.
#include "core/seam.h"

#include <cstdint>

namespace pipe_transport {

// True with the configured number of attempts; false when it cannot be read.
using RetryBudgetReader = bool (*)(int32_t& attempts);
// Empty until plugged; an empty seam reads as "not configured".
zozad::Seam<RetryBudgetReader>& RetryBudgetReaderSeam() noexcept;

bool ReadRetryBudget(int32_t& attempts);

}  // namespace pipe_transport
