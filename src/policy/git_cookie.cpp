/*
 * Registers an interface in the global interface table and revokes it, fetching the table anew for
 * each call. reset skips an empty cookie, and it clears the cookie even when the table cannot be
 * had.
 */
#include "policy/git_cookie.h"

#include "platform/unique_resource.h"
#include "policy/kwsdk_module.h"

namespace policy {

GitCookie GitCookie::Register(IUnknown* object, REFIID iid, HRESULT* hr) noexcept {
    platform::ComPtr<IGlobalInterfaceTable> git;
    DWORD cookie = 0;
    HRESULT result = Module().GetGITPtr(git.put());
    if (SUCCEEDED(result)) result = git->RegisterInterfaceInGlobal(object, iid, &cookie);
    if (hr) *hr = result;
    return SUCCEEDED(result) ? GitCookie(cookie) : GitCookie();
}

void GitCookie::reset() noexcept {
    if (cookie_ == 0) return;
    platform::ComPtr<IGlobalInterfaceTable> git;
    if (SUCCEEDED(Module().GetGITPtr(git.put()))) git->RevokeInterfaceFromGlobal(cookie_);
    cookie_ = 0;
}

}  // namespace policy
