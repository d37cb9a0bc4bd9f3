#pragma once
// How a log line's level word maps onto an event-log report. Pure logic.
#include <cstdint>

namespace logging {

// Event types, with the values the event log uses.
inline constexpr uint16_t kEventError = 0x0001;
inline constexpr uint16_t kEventWarning = 0x0002;
inline constexpr uint16_t kEventInformation = 0x0004;
inline constexpr uint16_t kEventAuditSuccess = 0x0008;
inline constexpr uint16_t kEventAuditFailure = 0x0010;

inline constexpr uint32_t kEventIdTagOnly = 0xC0000101;        // one string: the tag
inline constexpr uint32_t kEventIdTagAndMessage = 0xC0000102;  // tag, then message

constexpr bool IsEventCandidate(uint32_t levelWord) noexcept {
    return (levelWord >> 31) != 0;
}

// Bits 24-27: 1 error, 2 warning, 4 audit success, 5 audit failure, else information.
constexpr uint16_t EventTypeOf(uint32_t levelWord) noexcept {
    switch ((levelWord >> 24) & 0xF) {
        case 1:
            return kEventError;
        case 2:
            return kEventWarning;
        case 4:
            return kEventAuditSuccess;
        case 5:
            return kEventAuditFailure;
        default:
            return kEventInformation;
    }
}

// Bits 20-23: 1 to 7 are categories, anything else is category 0.
constexpr uint16_t EventCategoryOf(uint32_t levelWord) noexcept {
    const uint32_t c = (levelWord >> 20) & 0xF;
    return c >= 1 && c <= 7 ? static_cast<uint16_t>(c) : 0;
}

// The switch is the highest level reported; 0 reports nothing.
constexpr bool SwitchAllowsLevel(uint32_t switchValue, uint32_t levelWord) noexcept {
    return switchValue != 0 && switchValue >= (levelWord & 0xFFFFu);
}

}  // namespace logging
