#pragma once
// The vault service's own result codes for configuration requests, beside 0
// (success), -1 (no reply; the library's own) and the store result codes it
// passes through. Plain C++.
#include <cstddef>
#include <cstdint>

namespace vesk {

inline constexpr int32_t kVaultMalformedRequest = 0x22002001;   // body does not hold the fields
inline constexpr int32_t kVaultUnknownRequest = 0x22002002;     // id is no configuration request
inline constexpr int32_t kVaultOutsideRoot = 0x22002003;        // machine path outside the root
inline constexpr int32_t kVaultUnknownStore = 0x22002004;       // store kind or root key refused
inline constexpr int32_t kVaultKeyAbsent = 0x22002005;          // existence query: no such key
inline constexpr int32_t kVaultKeyNameTooLong = 0x22002006;     // a key name over 255 characters
inline constexpr int32_t kVaultKeyTooDeep = 0x22002007;         // over 512 levels below the root
inline constexpr int32_t kVaultValueNameTooLong = 0x22002008;   // a value name over 16,383 chars
inline constexpr int32_t kVaultValueTooLarge = 0x22002009;      // value data over 1 MiB
inline constexpr int32_t kVaultListTooLong = 0x2200200A;        // a list over 16,384 elements
inline constexpr int32_t kVaultQuotaExceeded = 0x2200200B;      // the store is full
inline constexpr int32_t kVaultStoreUnavailable = 0x2200200C;   // journal not writable or trusted
inline constexpr int32_t kVaultCallerUnknown = 0x2200200D;      // the caller's user is unknown
inline constexpr int32_t kVaultNotAuthorized = 0x2200200E;      // administrators and SYSTEM only
inline constexpr int32_t kVaultReplyTooLarge = 0x2200200F;      // a list reply would be too large
inline constexpr int32_t kVaultUserQuotaExceeded = 0x22002010;  // the caller's share is full
inline constexpr int32_t kVaultDiskFull = 0x22002011;           // the store's disk is full

// The limits behind those codes; the registry has the same for names and depth.
inline constexpr size_t kVaultMaxKeyNameChars = 255;
inline constexpr size_t kVaultMaxKeyDepth = 512;
inline constexpr size_t kVaultMaxValueNameChars = 16383;
inline constexpr size_t kVaultMaxValueBytes = 1u << 20;
inline constexpr size_t kVaultMaxListElements = 16384;
// Per store of kind 1 or 2, as counted by the store (names, data, and 64
// bytes for every key and value).
inline constexpr uint64_t kVaultStoreQuotaBytes = 64ull << 20;
// Of a store's quota, one user's own part of the current-user root may fill
// an eighth, and all users' parts together three quarters: the rest stays for
// the machine root and SYSTEM.
inline constexpr uint64_t kVaultUserShareDivisor = 8;
inline constexpr uint64_t kVaultUsersReserveDivisor = 4;
// What one ordinary user (neither SYSTEM nor an administrator) may add to the
// machine-wide registry through the service while it runs; past it a growing
// write of kind 0 is refused with kVaultUserQuotaExceeded.
inline constexpr uint64_t kVaultMachineShareBytes = 2ull << 20;
// The names of one list reply (two bytes a character and a terminator each),
// checked before the list is built.
inline constexpr size_t kVaultMaxListReplyBytes = 8u << 20;

// A short English explanation of a configuration request's result, for tools.
const wchar_t* DescribeVaultResult(int32_t result) noexcept;

}  // namespace vesk
