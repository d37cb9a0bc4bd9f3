/*
 * Puts a service's recovery actions into report lines. DescribeFailureActionsValue reads the
 * registry form's little-endian header and action records into RecoveryAction values. It then
 * hands them, with the reset period, to DescribeRecovery, the same formatter used for the service
 * manager's answer, so both sources produce the same wording.
 */
#include "service_recovery.h"

namespace kwpolicy {

namespace {

// The caller keeps at+3 inside the span. The bytes 01 00 00 00 give 1.
uint32_t ReadLe32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::wstring Ordinal(size_t n) {
    switch (n) {
        case 1:
            return L"1st";
        case 2:
            return L"2nd";
        case 3:
            return L"3rd";
        default:
            return std::to_wstring(n) + L"th";
    }
}

// Whole seconds are shown as seconds: 5000 gives "5 s", 0 gives "0 s", and 1500 gives "1500 ms".
std::wstring Delay(uint32_t ms) {
    if (ms % 1000 == 0) return std::to_wstring(ms / 1000) + L" s";
    return std::to_wstring(ms) + L" ms";
}

// The reset period is at offset 0 and the action count at offset 12. The actions start right after
// the 20-byte header, 8 bytes each.
constexpr size_t kHeaderBytes = 20;
constexpr size_t kActionBytes = 8;

}  // namespace

// The last action is labelled "and later failures" because the service manager repeats it for
// every further failure. If no action is other than "none", no lines come back, the reset line
// included.
std::vector<std::wstring> DescribeRecovery(uint32_t resetSeconds,
                                           const std::vector<RecoveryAction>& actions) {
    std::vector<std::wstring> lines;
    bool any = false;
    for (size_t i = 0; i < actions.size(); ++i) {
        const RecoveryAction& a = actions[i];
        std::wstring what;
        switch (a.type) {
            case 0:
                what = L"take no action";
                break;
            case 1:
                what = L"restart the service";
                break;
            case 2:
                what = L"restart the computer";
                break;
            case 3:
                what = L"run the failure command";
                break;
            default:
                what = L"unknown action " + std::to_wstring(a.type);
                break;
        }
        if (a.type != 0) {
            any = true;
            what += L" after " + Delay(a.delayMs);
        }
        lines.push_back(Ordinal(i + 1) +
                        (i + 1 == actions.size() ? L" and later failures: " : L" failure: ") +
                        what);
    }
    if (!any) return {};
    // 0xFFFFFFFF is the service manager's value for a count that is never reset.
    lines.push_back(resetSeconds == 0xFFFFFFFFu
                        ? L"the failure count is never reset"
                        : L"the failure count is reset after " + std::to_wstring(resetSeconds) +
                              L" s without failure");
    return lines;
}

std::optional<std::vector<std::wstring>> DescribeFailureActionsValue(
    std::span<const uint8_t> bytes) {
    // A value of 36 bytes has room for (36 - 20) / 8 = 2 actions, so an announced count of 3 is
    // refused. Extra trailing bytes are ignored.
    if (bytes.size() < kHeaderBytes) return std::nullopt;
    const uint32_t count = ReadLe32(bytes, 12);
    // Compared by division so that a huge count cannot overflow the product.
    if (count > (bytes.size() - kHeaderBytes) / kActionBytes) return std::nullopt;
    std::vector<RecoveryAction> actions(count);
    for (uint32_t i = 0; i < count; ++i) {
        actions[i].type = ReadLe32(bytes, kHeaderBytes + i * kActionBytes);
        actions[i].delayMs = ReadLe32(bytes, kHeaderBytes + i * kActionBytes + 4);
    }
    return DescribeRecovery(ReadLe32(bytes, 0), actions);
}

}  // namespace kwpolicy
