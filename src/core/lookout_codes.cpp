/*
 * Passes Lookout result codes 0 to 12 through unchanged and replaces any other code with the
 * preset code, after logging the unexpected value as an error.
 */
#include "core/lookout_codes.h"

#include "core/write_log.h"

namespace LookoutWrapper {
namespace {
constexpr int32_t kErrorCodeMax = 13;  // codes 0..12 are Lookout's own
}

int32_t ConvertLookoutInterfaceErrorCode(int32_t lookoutCode) {
    if (lookoutCode >= 0 && lookoutCode < kErrorCodeMax) return lookoutCode;
    WriteLog(
        logging::kKeywarden, logging::kLevelError, 0, __LINE__,
        L"LookoutWrapper::ConvertLookoutInterfaceErrorCode",
        L"Failed. Wrong error code %d, Lookout Error Code Max = %d, Expected Error Code Max = %d",
        static_cast<int>(lookoutCode), kErrorCodeMax, kErrorCodeMax);
    // Every out-of-range code becomes this same value, so callers cannot tell them apart
    // afterwards.
    return kLookoutCodePreset;
}

}  // namespace LookoutWrapper
