#pragma once
// Settings of the pipe transport that live in the configuration.
#include <cstdint>

namespace Device::Config {

// "NamedPipeTimeOutSecs" (a number of attempts) from the vault service's
// deployment options, read through the registry store (kind 0) below
// HKEY_LOCAL_MACHINE; false when it cannot be read.
bool ReadNamedPipeRetryBudget(int32_t& attempts);

}  // namespace Device::Config
