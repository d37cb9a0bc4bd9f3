/*
 * Fills a Caller from the client end of a pipe. It takes the process id straight from the pipe,
 * then impersonates the client just long enough to open its thread token, then reads the token's
 * user SID text, account name and privilege flag, and last the image path of the client process.
 */
#include "vault_service/caller_identity.h"

#include "platform/token_user.h"
#include "platform/unique_resource.h"

#include <exception>

namespace veskaccess {

namespace {

std::wstring UserOfToken(HANDLE token, std::wstring& account) {
    const platform::TokenUserSid read = platform::ReadTokenUserSid(token);
    if (!read.sid) return {};
    const PSID sid = read.sid.get();
    std::wstring text = platform::SidText(sid);
    if (text.empty()) return {};
    // Fixed 256-character buffers: a longer name or domain makes the lookup fail, which leaves
    // account untouched while the SID text is still returned.
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        account = std::wstring(domain) + L"\\" + name;
    return text;
}

}  // namespace

void ReadPipeCaller(HANDLE pipe, Caller& caller) {
    ULONG pid = 0;
    if (::GetNamedPipeClientProcessId(pipe, &pid)) caller.processId = pid;
    if (::ImpersonateNamedPipeClient(pipe)) {
        HANDLE raw = nullptr;
        // The OpenAsSelf argument TRUE checks access to the token as the service, not as the
        // impersonated client.
        const BOOL opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &raw);
        // Serving on as the client would be far worse than ending the service.
        if (!::RevertToSelf()) std::terminate();
        platform::UniqueHandle token(opened ? raw : nullptr);
        if (token) {
            caller.user = UserOfToken(token.get(), caller.account);
            caller.privileged = platform::IsPrivilegedToken(token.get());
        }
    }
    if (caller.processId != 0) {
        platform::UniqueHandle process(
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, caller.processId));
        wchar_t image[MAX_PATH * 2];
        DWORD length = MAX_PATH * 2;
        // On success length holds the characters written, so the path is copied without its
        // terminator.
        if (process && ::QueryFullProcessImageNameW(process.get(), 0, image, &length))
            caller.image.assign(image, length);
    }
}

}  // namespace veskaccess
