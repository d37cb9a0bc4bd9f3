// Which server the client talks to: only the process the service manager runs
// as the vault service, or, where the service manager cannot be asked, a
// process running as SYSTEM. The server here is this process; the service
// manager's answer and the SYSTEM check are swapped in through their seams.
#include "pipe/server_trust.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using pipe_transport::VaultServiceProcess;
using State = VaultServiceProcess::State;

std::atomic<int> lookups{0};
VaultServiceProcess answer;
bool systemAnswer = false;

VaultServiceProcess Lookup() {
    ++lookups;
    return answer;
}
bool IsSystem(uint32_t) {
    return systemAnswer;
}

class ServerTrust : public ::testing::Test {
  protected:
    void SetUp() override {
        pipe_transport::ForgetVaultServer();
        lookups = 0;
        const std::wstring name =
            L"\\\\.\\pipe\\zozad_trust_" + std::to_wstring(::GetCurrentProcessId());
        server_.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512, 0, nullptr));
        ASSERT_TRUE(server_);
        client_.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(client_);
    }
    void TearDown() override { pipe_transport::ForgetVaultServer(); }
    bool Trusted(std::wstring& why) { return pipe_transport::IsVaultServer(client_.get(), why); }

    zozad::ScopedSeam<pipe_transport::VaultServiceLookup> lookup_{
        pipe_transport::VaultServiceLookupSeam(), &Lookup};
    zozad::ScopedSeam<pipe_transport::SystemProcessCheck> system_{
        pipe_transport::SystemProcessSeam(), &IsSystem};
    platform::UniqueFile server_, client_;
};

TEST_F(ServerTrust, OnlyTheServiceProcessOrSystemWhereTheManagerCannotBeAsked) {
    const uint32_t self = ::GetCurrentProcessId();
    struct Case {
        State state;
        uint32_t servicePid;
        bool system;
        bool trusted;
        const wchar_t* why;
    } cases[] = {
        {State::kHasProcess, self, false, true, L""},
        {State::kHasProcess, self + 4, false, false, L"is not the service"},
        {State::kHasProcess, self + 4, true, false,
         L"is not the service"},  // SYSTEM is no pass here
        {State::kNoProcess, 0, true, false, L"the service is not running"},
        {State::kCannotAsk, 0, false, false, L"does not run as SYSTEM"},
        {State::kCannotAsk, 0, true, true, L""},
    };
    for (const Case& c : cases) {
        pipe_transport::ForgetVaultServer();
        answer = VaultServiceProcess{c.state, c.servicePid, 5};
        systemAnswer = c.system;
        std::wstring why;
        EXPECT_EQ(Trusted(why), c.trusted) << static_cast<int>(c.state) << " " << c.servicePid;
        EXPECT_NE(why.find(c.why), std::wstring::npos)
            << "why: " << std::string(why.begin(), why.end());
    }
}

TEST_F(ServerTrust, TheServiceProcessIsRememberedWhileItLives) {
    answer = VaultServiceProcess{State::kHasProcess, ::GetCurrentProcessId(), 4};
    std::wstring why;
    ASSERT_TRUE(Trusted(why));
    // The service manager is asked once, not for every connection.
    answer = VaultServiceProcess{State::kNoProcess, 0, 1};
    EXPECT_TRUE(Trusted(why));
    EXPECT_TRUE(Trusted(why));
    EXPECT_EQ(lookups.load(), 1);
    pipe_transport::ForgetVaultServer();
    EXPECT_FALSE(Trusted(why));
    EXPECT_EQ(lookups.load(), 2);
}

TEST(ServerTrustReal, ThisProcessIsNeitherTheServiceNorSystem) {
    pipe_transport::ForgetVaultServer();
    // Wine runs every process as the logged-on user; no process here is SYSTEM.
    EXPECT_FALSE(pipe_transport::IsSystemProcess(::GetCurrentProcessId()));
    const VaultServiceProcess service = pipe_transport::LookUpVaultService();
    EXPECT_NE(service.state, State::kCannotAsk);
    if (service.state == State::kHasProcess) {
        EXPECT_NE(service.processId, ::GetCurrentProcessId());
    }
}

}  // namespace
