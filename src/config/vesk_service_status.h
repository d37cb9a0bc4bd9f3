#pragma once
// Whether the vault service runs, asked of the service control manager.

namespace Device::Config {

// True only in the running state; failures count as not running (and are logged).
bool CheckVESKAccessStatusDynamically();

}  // namespace Device::Config
