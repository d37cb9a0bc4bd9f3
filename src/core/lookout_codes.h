#pragma once
// Lookout's result codes as the library reads them. Plain C++.
#include <cstdint>

namespace LookoutWrapper {

// Codes of the resolved-policy source, 0 to 12 (the component's own numbering).
// 0 and 5 mean a value was delivered; anything else is a failure.
inline constexpr bool IsResolvedPolicySuccess(int32_t code) noexcept {
    return code == 0 || code == 5;
}

// Code 2 stands when Lookout does not set the code.
inline constexpr int32_t kLookoutCodePreset = 2;

// Wrapper error codes follow Lookout's numbering, 0 to 12; codes outside the
// range become 2 (logged once each).
int32_t ConvertLookoutInterfaceErrorCode(int32_t lookoutCode);

}  // namespace LookoutWrapper
