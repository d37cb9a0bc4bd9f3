#pragma once
// Connects the policy manager stub to the real Lookout and the real
// configuration layer. The library calls it once when it is loaded; tests
// that plug fakes do not.
namespace policy {

void PlugProductionSeams() noexcept;

}  // namespace policy
