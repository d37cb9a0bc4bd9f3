#include "platform/token_user.h"

#include <gtest/gtest.h>

#include <sddl.h>

namespace {

using platform::TokenUserSidFailure;

TEST(TokenUser, SidIsCopiedOutOfTheTokenAndItsTextNamesTheSameSid) {
    platform::UniqueHandle token;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()));
    const platform::TokenUserSid user = platform::ReadTokenUserSid(token.get());
    ASSERT_EQ(user.failure, TokenUserSidFailure::kNone);
    ASSERT_TRUE(user.sid);
    token.reset();  // the copy outlives the token
    ASSERT_TRUE(::IsValidSid(user.sid.get()));

    const std::wstring text = platform::SidText(user.sid.get());
    PSID back = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(text.c_str(), &back)) << text;
    const platform::UniqueLocalMem owner(back);
    EXPECT_TRUE(::EqualSid(back, user.sid.get())) << text;
    EXPECT_TRUE(platform::SidText(nullptr).empty());
}

// A token opened without query access: the step that failed, and the error of
// the platform call rather than one left by the clean-up.
TEST(TokenUser, TokenWithoutQueryAccessGivesNoSidAndItsError) {
    platform::UniqueHandle token;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE, token.put()));
    ::SetLastError(0);
    const platform::TokenUserSid user = platform::ReadTokenUserSid(token.get());
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(user.failure, TokenUserSidFailure::kTokenInformation);
    EXPECT_FALSE(user.sid);
}

}  // namespace
