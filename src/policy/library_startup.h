#pragma once
// Connects the policy manager stub to the real Lookout (the configuration
// layer plugs itself in). The library calls it once when it is loaded; tests
// that plug fakes do not.
namespace policy {

void PlugProductionSeams() noexcept;

}  // namespace policy
