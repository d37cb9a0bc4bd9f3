#include "policy/git_cookie.h"

#include "common/lookout_substitute_fixture.h"
#include "platform/unique_resource.h"
#include "policy/kwsdk_module.h"

#include <gtest/gtest.h>

namespace {

// Whether the table still hands out an interface for the cookie.
bool Registered(DWORD cookie) {
    platform::ComPtr<IGlobalInterfaceTable> git;
    platform::ComPtr<IStream> stream;
    return SUCCEEDED(policy::Module().GetGITPtr(git.put())) &&
           SUCCEEDED(git->GetInterfaceFromGlobal(cookie, IID_IStream, stream.put_void())) && stream;
}

// The registration lives as long as its last owner; a moved-from owner revokes nothing.
TEST(GitCookie, RegistrationIsRevokedWhenItsOwnerGoes) {
    testutil::ComApartment apartment;
    platform::ComPtr<IStream> stream;
    ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    DWORD cookie = 0;
    {
        policy::GitCookie kept;
        {
            HRESULT hr = E_FAIL;
            policy::GitCookie first = policy::GitCookie::Register(stream.get(), IID_IStream, &hr);
            ASSERT_EQ(hr, S_OK);
            ASSERT_TRUE(first);
            cookie = first.get();
            kept = std::move(first);
        }
        EXPECT_TRUE(Registered(cookie));
    }
    EXPECT_FALSE(Registered(cookie));
}

}  // namespace
