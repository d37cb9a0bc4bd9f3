#include "platform/token_user.h"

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

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!sid || !::ConvertSidToStringSidW(sid, &text)) return {};
    const UniqueLocalMem owner(text);
    return std::wstring(text);
}

}  // namespace platform
