/*
 * Turns a configuration request's result code into a short, fixed English wide string for tools.
 * Zero, the no-reply value -1, each of the vault service's own codes from the header and four
 * store codes get texts of their own, and every other value gets one general store-failure text.
 */
#include "core/vault_results.h"

namespace vesk {

// Returns a pointer to a string literal, so the text lasts for the whole program, is never null
// and must not be freed by the caller.
const wchar_t* DescribeVaultResult(int32_t result) noexcept {
    // Switching on the unsigned value lets -1 match as 0xFFFFFFFFu. The vault constants are
    // positive and convert unchanged, so kVaultKeyAbsent still matches 0x22002005.
    switch (static_cast<uint32_t>(result)) {
        case 0:
            return L"success";
        case 0xFFFFFFFFu:
            return L"the vault service could not be reached or gave no readable reply";
        case kVaultMalformedRequest:
            return L"the vault service could not read the request";
        case kVaultUnknownRequest:
            return L"the vault service does not know the request";
        case kVaultOutsideRoot:
            return L"the vault service refused a machine-wide path outside the configuration root";
        case kVaultUnknownStore:
            return L"the vault service refused the store kind or root key";
        case kVaultKeyAbsent:
            return L"the key does not exist";
        case kVaultKeyNameTooLong:
            return L"a key name is longer than 255 characters";
        case kVaultKeyTooDeep:
            return L"the key lies more than 512 levels below the root";
        case kVaultValueNameTooLong:
            return L"the value name is longer than 16,383 characters";
        case kVaultValueTooLarge:
            return L"the value's data is larger than 1 MiB";
        case kVaultListTooLong:
            return L"the list has more than 16,384 elements";
        case kVaultQuotaExceeded:
            return L"the vault service's store is full";
        case kVaultStoreUnavailable:
            return L"the vault service's store cannot be written safely now";
        case kVaultCallerUnknown:
            return L"the vault service could not tell which user is calling";
        case kVaultNotAuthorized:
            return L"only administrators and SYSTEM may change this machine-wide setting";
        case kVaultReplyTooLarge:
            return L"the list is too large for one reply";
        case kVaultUserQuotaExceeded:
            return L"the caller's share of the vault service's store is full";
        case kVaultDiskFull:
            return L"the disk holding the vault service's store is full";
        // These four store codes, passed through by the service, have texts of their own; any
        // other store code, and any negative value other than -1, falls to the default.
        case 0x22001001:
            return L"creating or removing the key or value failed";
        case 0x22001002:
            return L"writing the value failed";
        case 0x22001005:
            return L"listing the names failed";
        case 0x22001006:
            return L"the value is absent or has another type";
        default:
            return L"the store reported a failure";
    }
}

}  // namespace vesk
