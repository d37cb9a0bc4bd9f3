/*
 * Tests how the registry's current-user root is chosen and which source GetCurrentUserRootKey
 * reports: Predefined, ShellUser or LuspEvent. The fixture starts a child of this test binary
 * under the shell's image name; the child runs only the Idle test and waits on an event named
 * after the parent's pid. The tests swap the process-SID reader and the shell finder through
 * seams, so the shell seems to run under another account or to be replaced. A final test checks
 * that GrantTokenQueryToCaller adds a TOKEN_QUERY entry for the caller once, however often it is
 * called.
 */
#include "stores/current_user.h"
#include "common/config_test_util.h"
#include "core/names.h"
#include "stores/config_registry.h"
#include "vesk/config_file.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <atomic>

using namespace Device::Config;
using configtest::RawGet;
using configtest::RegistryTest;

namespace {

// The child learns the parent's pid from ZOZAD_TEST_PARENT, so both sides build the same name.
// Concurrent test runs get events of their own.
std::wstring IdleEventName(DWORD parentPid) {
    return L"Local\\ZozadConfigTestIdle_" + std::to_wstring(parentPid);
}

// On success QueryFullProcessImageNameW sets size to the characters written, without the
// terminator, so the resize trims the padding. Any failure, such as a path longer than 1024
// characters, yields an empty string.
std::wstring ImagePathOf(HANDLE process) {
    std::wstring path(1024, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
    path.resize(size);
    return path;
}

// A copy of this program named explorer.exe that idles until the test ends,
// so that a shell process is there whatever Wine's own explorer.exe does.
class ShellFixture : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // The event must exist before the child starts, because the child asserts it can open it.
        // It is manual-reset, so one SetEvent releases the child however late it begins to wait.
        stop_.reset(
            ::CreateEventW(nullptr, TRUE, FALSE, IdleEventName(::GetCurrentProcessId()).c_str()));
        StartShell();
    }
    void StartShell() {
        // The child gets the Idle test's name and the parent pid in its environment, which that
        // test reads to find the stop event.
        shell_ = std::make_unique<configtest::ChildProcess>(
            dir_.Path(), L"explorer.exe", L"ChildProcess.DISABLED_Idle",
            configtest::EnvList{{L"ZOZAD_TEST_PARENT", std::to_wstring(::GetCurrentProcessId())}});
        ASSERT_TRUE(shell_->Started());
    }
    // Stop is signalled first so the child's wait returns; the child is then expected to exit with
    // 0 within 10 s.
    void TearDown() override {
        ::SetEvent(stop_.get());
        if (shell_) {
            EXPECT_EQ(0u, shell_->Wait(10000));
        }
        shell_.reset();
        RegistryTest::TearDown();
    }

    configtest::ScratchDir dir_;
    platform::UniqueHandle stop_;
    std::unique_ptr<configtest::ChildProcess> shell_;
};

// The seam's stand-in for a shell under another account: the host keeps its
// real SID, every other process reads as another user.
std::wstring OtherUserForShell(HANDLE process) {
    // The seam is called with nullptr for the host, which gets its real SID. Any real process, the
    // shell included, gets a fixed SID that differs from it.
    return process == nullptr ? registry::GetProcessUserSid(nullptr)
                              : std::wstring(L"S-1-5-21-7-7-7-2001");
}
// Every process, the host included, reads as having no SID.
std::wstring NoHostSid(HANDLE) {
    return {};
}

// A stand-in whose answer for the shell follows a switch, and which remembers
// the process it was last asked about.
struct ShellUserSwitch {
    // Statics, because the seam is given a plain function (&ShellUserSwitch::Read) that cannot
    // carry state. The test flips otherUser between reads, and askedPid records the pid of the
    // last non-host process queried.
    static inline std::atomic<bool> otherUser{false};
    static inline std::atomic<DWORD> askedPid{0};
    static std::wstring Read(HANDLE process) {
        if (process == nullptr) return registry::GetProcessUserSid(nullptr);
        askedPid = ::GetProcessId(process);
        return otherUser ? std::wstring(L"S-1-5-21-7-7-7-2001")
                         : registry::GetProcessUserSid(nullptr);
    }
};

class SidSeam {
  public:
    // Swaps the reader in and keeps the previous one; the destructor swaps it back. A failing
    // ASSERT that leaves the test early still restores the seam.
    explicit SidSeam(registry::ProcessSidReader reader)
        : previous_(registry::ProcessSidReaderSeam().Swap(reader)) {}
    ~SidSeam() { registry::ProcessSidReaderSeam().Swap(previous_); }

  private:
    registry::ProcessSidReader previous_;
};

}  // namespace

// Run only inside the explorer.exe copy: idles until the parent says stop.
TEST(ChildProcess, DISABLED_Idle) {
    // The parent's pid arrives as text and is turned into the event name with stoul. The 60 s
    // bound ends an orphaned child even if the parent never signals.
    const std::wstring parent = configtest::Env(L"ZOZAD_TEST_PARENT");
    ASSERT_FALSE(parent.empty());
    platform::UniqueHandle stop(
        ::OpenEventW(SYNCHRONIZE, FALSE, IdleEventName(std::stoul(parent)).c_str()));
    ASSERT_TRUE(stop.valid());
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(stop.get(), 60000));
}

TEST_F(ShellFixture, ShellIsFoundAndRunsAsTheHostsUser) {
    platform::UniqueHandle shell = registry::FindShellProcess();
    ASSERT_TRUE(shell.valid());
    // Ours or Wine's own explorer.exe, whichever the snapshot lists first.
    const std::wstring image = ImagePathOf(shell.get());
    // 13 is the length of "\explorer.exe", so the suffix check below has enough characters to
    // compare.
    ASSERT_GE(image.size(), 13u);
    EXPECT_TRUE(zozad::EndsWithIgnoreCase(image, L"\\explorer.exe")) << image;

    const std::wstring host = registry::GetProcessUserSid();
    // rfind with position 0 returns 0 only when the SID starts with "S-1-5-".
    EXPECT_EQ(0u, host.rfind(L"S-1-5-", 0)) << host;
    EXPECT_EQ(host, registry::GetProcessUserSid(shell.get()));

    // IsSameUserAsShell hands the shell process it found back through found, even when the answer
    // is true.
    platform::UniqueHandle found;
    EXPECT_TRUE(registry::IsSameUserAsShell(found));
    EXPECT_TRUE(found.valid());
    EXPECT_EQ(registry::CurrentUserSource::Predefined, registry::GetCurrentUserRootKey().source);
}

TEST_F(ShellFixture, ShellOfAnotherUserIsUsedThroughItsToken) {
    // With this reader the shell's SID differs from the host's, so the root must be opened for the
    // shell's user. root.key equal to the handle in root.opened shows that the root owns the key
    // it returns.
    SidSeam seam(&OtherUserForShell);
    platform::UniqueHandle found;
    EXPECT_FALSE(registry::IsSameUserAsShell(found));
    EXPECT_TRUE(found.valid());
    {
        const registry::CurrentUserRoot root = registry::GetCurrentUserRootKey();
        EXPECT_EQ(registry::CurrentUserSource::ShellUser, root.source);
        ASSERT_TRUE(root.opened);
        EXPECT_EQ(root.opened->get(), root.key);
    }
    // Under Wine the shell's account is the host's, so its registry is this HKCU.
    CConfigInfRegistry store(std::make_unique<CConfigInfFile>(kStoreRegistry));
    // The write goes through the shell-user root; RawGet then finds it in this HKCU.
    ASSERT_EQ(kConfigOk, store.SetStringValue(1, Path(), L"ViaShell", L"v"));
    EXPECT_TRUE(RawGet(HKEY_CURRENT_USER, Path(), L"ViaShell").found);
    std::wstring read;
    EXPECT_EQ(kConfigOk, store.GetStringValue(1, Path(), L"ViaShell", read));
    EXPECT_EQ(L"v", read);
    // Impersonation ended with the lookup.
    platform::UniqueHandle threadToken;
    // OpenThreadToken fails when the thread is not impersonating, so FALSE shows it runs on its
    // process token again.
    EXPECT_FALSE(::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, threadToken.put()));

    // "Local\LUSPEnabled" keeps the host's own HKEY_CURRENT_USER.
    platform::UniqueHandle lusp(::CreateEventW(nullptr, TRUE, FALSE, L"Local\\LUSPEnabled"));
    ASSERT_TRUE(lusp.valid());
    // The event is still open through lusp, so this read picks LuspEvent ahead of the shell lookup
    // and opens no key of its own.
    const registry::CurrentUserRoot withEvent = registry::GetCurrentUserRootKey();
    EXPECT_EQ(registry::CurrentUserSource::LuspEvent, withEvent.source);
    EXPECT_EQ(HKEY_CURRENT_USER, withEvent.key);
    EXPECT_FALSE(withEvent.opened);
}

TEST_F(ShellFixture, ChangedShellUserOrShellProcessIsNoticedOnTheNextRead) {
    using registry::CurrentUserSource;
    ShellUserSwitch::otherUser = false;
    SidSeam seam(&ShellUserSwitch::Read);
    // Each read follows the switch, false, true, then false, so the answer is not cached between
    // reads.
    EXPECT_EQ(CurrentUserSource::Predefined, registry::GetCurrentUserRootKey().source);
    ShellUserSwitch::otherUser = true;
    EXPECT_EQ(CurrentUserSource::ShellUser, registry::GetCurrentUserRootKey().source);
    ShellUserSwitch::otherUser = false;
    EXPECT_EQ(CurrentUserSource::Predefined, registry::GetCurrentUserRootKey().source);

    // Ours, not Wine's own explorer.exe, which may be listed first.
    static DWORD shellPid;
    // A static, so the captureless lambda can read the pid; it pins the finder to the fixture's
    // child.
    shellPid = shell_->Pid();
    zozad::ScopedSeam<registry::ShellFinder> finder(registry::ShellFinderSeam(), [] {
        return platform::UniqueHandle(::OpenProcess(PROCESS_ALL_ACCESS, FALSE, shellPid));
    });
    ShellUserSwitch::otherUser = true;
    const registry::CurrentUserRoot before = registry::GetCurrentUserRootKey();
    ASSERT_EQ(CurrentUserSource::ShellUser, before.source);
    const DWORD firstShell = shell_->Pid();
    // The read asked the reader about the first child, which shows the finder's process was the
    // one checked.
    EXPECT_EQ(firstShell, ShellUserSwitch::askedPid.load());
    shell_.reset();  // ended and waited for
    StartShell();
    shellPid = shell_->Pid();
    // A new pid proves a different process. The next read must ask about it, not about a handle
    // kept from the first child.
    ASSERT_NE(firstShell, shellPid);
    const registry::CurrentUserRoot after = registry::GetCurrentUserRootKey();
    EXPECT_EQ(CurrentUserSource::ShellUser, after.source);
    EXPECT_EQ(shell_->Pid(), ShellUserSwitch::askedPid.load());
    // A root handed out earlier stays open for its holder.
    ASSERT_TRUE(before.opened);
    DWORD subKeys = 0;
    // before.key still answers a query after a later read produced a new root.
    EXPECT_EQ(ERROR_SUCCESS,
              ::RegQueryInfoKeyW(before.key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ShellFixture, ShellStartedAfterAReadWithoutOneIsNoticedOnTheNextRead) {
    using registry::CurrentUserSource;
    ShellUserSwitch::otherUser = true;
    SidSeam seam(&ShellUserSwitch::Read);
    // No shell yet; then ours, not Wine's own explorer.exe.
    static std::atomic<DWORD> shellPid;
    // Counts the finder's calls. While shellPid is 0 the finder returns an empty handle, so there
    // is no shell to find.
    static std::atomic<int> searches;
    shellPid = 0;
    searches = 0;
    zozad::ScopedSeam<registry::ShellFinder> finder(registry::ShellFinderSeam(), [] {
        ++searches;
        const DWORD pid = shellPid;
        return platform::UniqueHandle(pid ? ::OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid)
                                          : nullptr);
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CurrentUserSource::Predefined, registry::GetCurrentUserRootKey().source);
    }
    EXPECT_EQ(3, searches.load());  // every read without a shell searches again
    shellPid = shell_->Pid();
    // Once the finder has a pid, the very next read finds the child, and with otherUser set it
    // reports ShellUser.
    EXPECT_EQ(CurrentUserSource::ShellUser, registry::GetCurrentUserRootKey().source);
    EXPECT_EQ(shell_->Pid(), ShellUserSwitch::askedPid.load());
}

TEST_F(ShellFixture, WithoutTheHostsSidThePredefinedRootStays) {
    // With no host SID to compare, IsSameUserAsShell answers false and looks for no shell, so
    // found stays empty.
    SidSeam seam(&NoHostSid);
    platform::UniqueHandle found;
    EXPECT_FALSE(registry::IsSameUserAsShell(found));
    EXPECT_FALSE(found.valid());  // no shell is looked for
    EXPECT_EQ(registry::CurrentUserSource::Predefined, registry::GetCurrentUserRootKey().source);
}

TEST(TokenGrant, AddsAQueryEntryForTheCallingAccount) {
    platform::UniqueHandle own;
    ASSERT_TRUE(
        ::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, own.put()));
    // A token of its own whose DACL admits only SYSTEM, as a process token's
    // does before the grant.
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;;GA;;;SY)", SDDL_REVISION_1, &sd, nullptr));
    platform::UniqueLocalMem sdOwner(sd);
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    platform::UniqueHandle token;
    // The new token carries the SYSTEM-only DACL from sa, while this handle keeps
    // TOKEN_ALL_ACCESS, so the test can still read and change that DACL.
    ASSERT_TRUE(::DuplicateTokenEx(own.get(), TOKEN_ALL_ACCESS, &sa, SecurityImpersonation,
                                   TokenPrimary, token.put()));
    // The calling account's SID.
    DWORD bytes = 0;
    ::GetTokenInformation(own.get(), TokenUser, nullptr, 0, &bytes);
    // The first GetTokenInformation call only reports the size needed; this buffer takes that size
    // for the real call.
    std::vector<uint8_t> userBuffer(bytes);
    ASSERT_TRUE(::GetTokenInformation(own.get(), TokenUser, userBuffer.data(), bytes, &bytes));
    PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer.data())->User.Sid;

    // Reads the token's DACL again on each call. It is true only for an access-allowed entry whose
    // mask includes TOKEN_QUERY and whose SID, starting at SidStart, equals the caller's.
    auto grantsQuery = [&] {
        DWORD needed = 0;
        ::GetKernelObjectSecurity(token.get(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
        std::vector<uint8_t> sd(needed);
        if (!::GetKernelObjectSecurity(token.get(), DACL_SECURITY_INFORMATION, sd.data(), needed,
                                       &needed))
            return false;
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        if (!::GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted) || !dacl)
            return false;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            if (!::GetAce(dacl, i, &ace)) continue;
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                (allowed->Mask & TOKEN_QUERY) && ::EqualSid(&allowed->SidStart, user))
                return true;
        }
        return false;
    };
    // Precondition: before the grant the caller has no query entry, so the later true comes from
    // the grant.
    ASSERT_FALSE(grantsQuery());
    registry::GrantTokenQueryToCaller(token.get());
    EXPECT_TRUE(grantsQuery());
    // Returns -1 when the DACL cannot be read, so a failed read would make the comparison below
    // fail.
    auto aceCount = [&] {
        DWORD needed = 0;
        ::GetKernelObjectSecurity(token.get(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
        std::vector<uint8_t> sd(needed);
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        if (!::GetKernelObjectSecurity(token.get(), DACL_SECURITY_INFORMATION, sd.data(), needed,
                                       &needed) ||
            !::GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted) || !dacl)
            return -1;
        return static_cast<int>(dacl->AceCount);
    };
    const int afterFirst = aceCount();
    // Every current-user read grants again: the DACL must not grow with each call.
    for (int i = 0; i < 3; ++i) registry::GrantTokenQueryToCaller(token.get());
    EXPECT_TRUE(grantsQuery());
    // If the first grant left N entries, three more grants still leave N.
    EXPECT_EQ(afterFirst, aceCount());
}
