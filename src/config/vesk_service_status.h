#pragma once
// Whether the vault service runs, asked of the service control manager.
#include "core/seam.h"

namespace Device::Config {

// True only in the running state; failures count as not running (and are logged).
bool CheckVESKAccessStatusDynamically();

// The check the store table makes, CheckVESKAccessStatusDynamically unless a
// test swaps in one that counts the questions (a question not asked leaves
// nothing else to observe).
using ServiceStatusCheck = bool (*)();
zozad::Seam<ServiceStatusCheck>& ServiceStatusCheckSeam() noexcept;

}  // namespace Device::Config
