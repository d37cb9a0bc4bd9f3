#pragma once
// A service's recovery actions in words, from the service manager's answer or
// from the "FailureActions" value that holds them in the service's registry
// key (the form Windows keeps them in: the reset period, two unused string
// offsets, the action count and an unused array offset, each 32 bits, then
// per action its type and delay in milliseconds). Plain C++.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kwpolicy {

struct RecoveryAction {
    uint32_t type = 0;  // 0 none, 1 restart the service, 2 reboot, 3 run a command
    uint32_t delayMs = 0;
};

// One line per action ("1st failure: restart the service after 5 s"), then
// the reset period; empty when no action is configured.
std::vector<std::wstring> DescribeRecovery(uint32_t resetSeconds,
                                           const std::vector<RecoveryAction>& actions);

// The value's bytes as above; nullopt when they are too short for what they
// announce.
std::optional<std::vector<std::wstring>> DescribeFailureActionsValue(
    std::span<const uint8_t> bytes);

}  // namespace kwpolicy
