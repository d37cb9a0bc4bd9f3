/*
 * Reads a token's user SID into a heap block of its own, then builds on that block.
 * IsPrivilegedToken and ProcessUserSidText both start from ReadTokenUserSid, and SidText turns the
 * copied SID into text. Failures give an empty or false result instead of throwing, and the reader
 * leaves GetLastError as the failed step set it.
 */
#include "platform/token_user.h"

#include <exception>

// After platform/win.h: ConvertSidToStringSidW.
#include <sddl.h>

namespace platform {

namespace {

// A failure that keeps the caller's view of GetLastError: the error of the
// step that failed, not one left by freeing the buffers on the way out.
TokenUserSid Failed(TokenUserSidFailure failure, HeapBlock& info) noexcept {
    const DWORD error = ::GetLastError();
    info.reset();
    ::SetLastError(error);
    return {HeapBlock(), failure};
}

}  // namespace

TokenUserSid ReadTokenUserSid(HANDLE token) noexcept {
    HeapBlock info;
    DWORD size = 0;
    // This first call only asks for the size. It must fail with ERROR_INSUFFICIENT_BUFFER and
    // report a non-zero size; success or any other error counts as failure.
    if (::GetTokenInformation(token, TokenUser, nullptr, 0, &size) ||
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return Failed(TokenUserSidFailure::kTokenInformation, info);
    info = HeapBlock(size);
    if (!info || !::GetTokenInformation(token, TokenUser, info.get(), size, &size))
        return Failed(TokenUserSidFailure::kTokenInformation, info);
    const PSID user = info.as<TOKEN_USER>()->User.Sid;
    if (!::IsValidSid(user)) return Failed(TokenUserSidFailure::kInvalidSid, info);
    const DWORD length = ::GetLengthSid(user);
    HeapBlock copy(length);
    if (!copy || !::CopySid(length, copy.get(), user))
        return Failed(TokenUserSidFailure::kCopy, info);
    return {std::move(copy), TokenUserSidFailure::kNone};
}

bool IsPrivilegedToken(HANDLE token) noexcept {
    const TokenUserSid user = ReadTokenUserSid(token);
    // SYSTEM counts at once. If the SID cannot be read, the check falls through to Administrators
    // membership.
    if (user.sid && ::IsWellKnownSid(user.sid.get(), WinLocalSystemSid)) return true;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size)) return false;
    // CheckTokenMembership wants an impersonation token; a primary one is
    // duplicated into one first.
    HANDLE impersonation = nullptr;
    TOKEN_TYPE type = TokenPrimary;
    DWORD length = 0;
    if (::GetTokenInformation(token, TokenType, &type, sizeof type, &length) &&
        type == TokenPrimary) {
        // If TokenType cannot be read, no duplicate is made and the token is checked as it was
        // given.
        if (!::DuplicateToken(token, SecurityIdentification, &impersonation)) return false;
    }
    const UniqueHandle owner(impersonation);
    BOOL member = FALSE;
    return ::CheckTokenMembership(impersonation ? impersonation : token, sid, &member) && member;
}

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!sid || !::ConvertSidToStringSidW(sid, &text)) return {};
    // Frees the LocalAlloc'd text once the returned string has copied it.
    const UniqueLocalMem owner(text);
    return std::wstring(text);
}

std::wstring ProcessUserSidText(HANDLE process) noexcept try {
    HANDLE token = nullptr;
    if (!process || !::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    const UniqueHandle owner(token);
    const TokenUserSid sid = ReadTokenUserSid(token);
    return sid.sid ? SidText(sid.sid.get()) : std::wstring();
} catch (const std::exception&) {
    return {};
}

}  // namespace platform
