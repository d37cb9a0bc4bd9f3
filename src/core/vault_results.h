#pragma once
// The vault service's own result codes for configuration requests, beside 0
// (success), -1 (no reply; the library's own) and the store result codes it
// passes through. Plain C++.
#include <cstdint>

namespace vesk {

inline constexpr int32_t kVaultMalformedRequest = 0x22002001;  // body does not hold the fields
inline constexpr int32_t kVaultUnknownRequest = 0x22002002;    // id is no configuration request
inline constexpr int32_t kVaultOutsideRoot = 0x22002003;       // machine path outside the root
inline constexpr int32_t kVaultUnknownStore = 0x22002004;      // store kind or root key refused
inline constexpr int32_t kVaultKeyAbsent = 0x22002005;         // existence query: no such key

// A short English explanation of a configuration request's result, for tools.
const wchar_t* DescribeVaultResult(int32_t result) noexcept;

}  // namespace vesk
