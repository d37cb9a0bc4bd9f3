#pragma once
// The user SID of an access token: the one reader of TokenUser in the
// library, and the SID's text form.
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <string>

namespace platform {

// Where reading a token's user SID stopped. After kTokenInformation (and after
// kCopy when CopySid failed) GetLastError tells why.
enum class TokenUserSidFailure {
    kNone,
    kTokenInformation,  // GetTokenInformation (or the block for its answer) failed
    kInvalidSid,        // the token's user SID is not a valid SID
    kCopy,              // the SID could not be copied into a block of its own
};

struct TokenUserSid {
    HeapBlock sid;  // a copy of the SID; empty on failure
    TokenUserSidFailure failure = TokenUserSidFailure::kNone;
};

// Copies the user SID of `token` (opened with TOKEN_QUERY) into a heap block of
// its own, so that the TOKEN_USER buffer can go at once.
TokenUserSid ReadTokenUserSid(HANDLE token) noexcept;

// True when the token is SYSTEM's or has the Administrators group enabled (a
// filtered token, where the group is for denying only, does not count).
// `token` is an impersonation token opened with TOKEN_QUERY, or a primary
// token opened with TOKEN_QUERY | TOKEN_DUPLICATE. False when it cannot be told.
bool IsPrivilegedToken(HANDLE token) noexcept;

// "S-1-5-21-..."; empty when the SID cannot be converted.
std::wstring SidText(PSID sid);

// The user SID (as text) of the process's token; `process` is opened with at
// least PROCESS_QUERY_LIMITED_INFORMATION. Empty when it cannot be read
// (memory running out included).
std::wstring ProcessUserSidText(HANDLE process) noexcept;

}  // namespace platform
