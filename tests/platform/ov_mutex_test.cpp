/*
 * Checks a mutex wrapper that holds an unnamed mutex by default, or creates or opens a named one,
 * and logs an existing name or a failed creation under kTag. LabelAces reads the mutex's DACL and
 * low label back from its handle, which is how the version-6 label is checked. The module path in
 * the failure message is faked through the GetModuleFileName seam, which is swapped back right
 * after the code under test runs.
 */
#include "platform/ov_mutex.h"

#include "common/child_process.h"
#include "common/log_capture.h"
#include "platform/module_path.h"
#include "platform/mutex_guard.h"
#include "platform/windows_version.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

// Create's messages carry this tag, and Messages filters by it, so lines from other components do
// not count.
constexpr const wchar_t* kTag = L"COvMutex::Create()";

// Number of mandatory-label ACEs on a kernel object, or -1 when unreadable;
// `nullDacl` tells whether the DACL is present and null.
int LabelAces(HANDLE h, bool& nullDacl) {
    PACL dacl = nullptr;
    PACL sacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Asking for the label adds the SACL, which is where mandatory-label ACEs live. On failure,
    // nullDacl keeps the caller's value.
    if (::GetSecurityInfo(h, SE_KERNEL_OBJECT,
                          DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION, nullptr, nullptr,
                          &dacl, &sacl, &sd) != ERROR_SUCCESS)
        return -1;
    // Frees the descriptor on every return. dacl and sacl point inside it, so they are only read
    // while this is alive.
    platform::UniqueLocalMem owner(sd);
    nullDacl = dacl == nullptr;
    int count = 0;
    // A null SACL gives 0. Only a low-level label with exactly the no-write-up mask is counted,
    // and any other label is skipped.
    for (DWORD i = 0; sacl && i < sacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!::GetAce(sacl, i, reinterpret_cast<void**>(&ace))) continue;
        if (ace->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
        auto* label = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace);
        const SID* sid = reinterpret_cast<const SID*>(&label->SidStart);
        if (label->Mask == SYSTEM_MANDATORY_LABEL_NO_WRITE_UP &&
            sid->SubAuthority[0] == SECURITY_MANDATORY_LOW_RID)
            ++count;
    }
    return count;
}

TEST(COvMutex, DefaultInstanceHoldsAnUnnamedMutexAndASecondCreateDoesNothing) {
    testutil::LogCapture capture(4);
    COvMutex m;
    ASSERT_NE(m.Handle(), nullptr);
    EXPECT_TRUE(m.Name().empty());
    const HANDLE before = m.Handle();
    // The default constructor already made a mutex, so this call must keep the handle, take no
    // name, create no named object and log nothing.
    m.Create(L"ZozadTest_OvMutex_Second");
    EXPECT_EQ(m.Handle(), before);
    EXPECT_TRUE(m.Name().empty());
    EXPECT_EQ(::OpenMutexW(SYNCHRONIZE, FALSE, L"ZozadTest_OvMutex_Second"), nullptr);
    EXPECT_TRUE(capture.Messages(kTag).empty());
    EXPECT_EQ(m.ModulePath(), testutil::SelfPath());
    EXPECT_NE(ProcessWideOvMutex().Handle(), nullptr);
}

TEST(COvMutex, EveryoneMayOpenItAndItCarriesTheLowLabelOnVersion6) {
    ASSERT_TRUE(IsWindowsVersion6());  // the prefix reports 6.1
    COvMutex m(L"ZozadTest_OvMutex_Label");
    bool nullDacl = false;
    EXPECT_EQ(LabelAces(m.Handle(), nullDacl), 1);
    EXPECT_TRUE(nullDacl);
}

TEST(COvMutex, ExistingNameIsReportedAndTheSameMutexIsHeld) {
    platform::UniqueHandle first(::CreateMutexW(nullptr, FALSE, L"ZozadTest_OvMutex_Shared"));
    ASSERT_TRUE(first);
    testutil::LogCapture capture(4);
    // The name is already held by a mutex, so the same mutex is opened and reported once.
    COvMutex m(L"ZozadTest_OvMutex_Shared");
    ASSERT_NE(m.Handle(), nullptr);
    EXPECT_EQ(capture.Messages(kTag),
              std::vector<std::wstring>{L"Mutex ZozadTest_OvMutex_Shared already exist."});
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0].levelWord, 4u);
    EXPECT_EQ(capture.Lines()[0].component, 0);

    // Owning it through our handle blocks the other handle: it is one mutex.
    const platform::MutexGuard hold(m.Handle(), 0);
    ASSERT_EQ(hold.WaitResult(), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD other = 0;
    // This has to run on another thread because a mutex is recursive for its owner: waiting on
    // first from this thread would succeed.
    std::thread([&] { other = ::WaitForSingleObject(first.get(), 0); }).join();
    EXPECT_EQ(other, static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(COvMutex, FailureIsLoggedWithModulePathNameAndError) {
    // A name taken by an event cannot become a mutex.
    platform::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, L"ZozadTest_OvMutex_Taken"));
    ASSERT_TRUE(event);
    {
        testutil::LogCapture capture(3);
        COvMutex m(L"ZozadTest_OvMutex_Taken");
        EXPECT_EQ(m.Handle(), nullptr);
        const auto messages = capture.Messages(kTag);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0],
                  testutil::SelfPath() + L" Create Mutex ZozadTest_OvMutex_Taken fail, Err=6");
        EXPECT_EQ(capture.Lines()[0].levelWord, 3u);
    }
    {
        platform::GetModuleFileNameSeam().Swap([](HMODULE, LPWSTR, DWORD) -> DWORD { return 0; });
        testutil::LogCapture capture(3);
        COvMutex m(L"ZozadTest_OvMutex_Taken");
        // This is restored before any assertion, because a failed ASSERT returns early and would
        // leave the fake in place for later tests.
        platform::GetModuleFileNameSeam().Swap(nullptr);
        const auto messages = capture.Messages(kTag);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind(L"Unknown module Create Mutex ", 0), 0u) << messages[0];
    }
}

TEST(ModuleFilePath, LongPathsAreNotCut) {
    // Behaves like GetModuleFileNameW: a short buffer gets a cut, unterminated path.
    platform::GetModuleFileNameSeam().Swap([](HMODULE, LPWSTR buf, DWORD size) -> DWORD {
        const std::wstring path = L"C:\\" + std::wstring(400, L'd') + L"\\host.exe";
        const DWORD n = static_cast<DWORD>(std::min<size_t>(path.size(), size));
        path.copy(buf, n);
        if (n < size) {
            buf[n] = 0;
            return n;
        }
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    });
    const std::wstring path = GetModuleFilePath();
    platform::GetModuleFileNameSeam().Swap(nullptr);
    // "C:\\" is 3 characters, plus 400 d's, plus 9 for "\\host.exe", making 412. The fake only
    // returns that many once the buffer is larger, so GetModuleFilePath must have grown its
    // buffer.
    EXPECT_EQ(path.size(), 3u + 400u + 9u);
    EXPECT_EQ(path.substr(path.size() - 9), L"\\host.exe");
    EXPECT_EQ(GetModuleFilePath(), testutil::SelfPath());
}

// Runs in a copy of this executable that Wine presents as Windows XP.
TEST(DISABLED_COvMutexChild, NoLabelWhenMajorVersionIsNot6) {
    // If the copy still reports version 6, the Wine setting did not apply, and the child fails
    // instead of checking the wrong case.
    ASSERT_FALSE(IsWindowsVersion6());
    COvMutex m(L"ZozadTest_OvMutex_Xp");
    bool nullDacl = false;
    EXPECT_EQ(LabelAces(m.Handle(), nullDacl), 0);
    EXPECT_TRUE(nullDacl);
}

TEST(COvMutex, NoLabelOnOtherVersions) {
    // Wine reports the version set for an executable's name to its next processes.
    const std::wstring self = testutil::SelfPath();
    const std::wstring copy =
        self.substr(0, self.find_last_of(L'\\') + 1) + L"ovmutex_xp_probe.exe";
    ASSERT_TRUE(::CopyFileW(self.c_str(), copy.c_str(), FALSE));
    const wchar_t* key = L"Software\\Wine\\AppDefaults\\ovmutex_xp_probe.exe";
    // The size is in bytes: five characters plus the terminator make 6 wide characters, at 2 bytes
    // each, giving 12.
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Version", REG_SZ, L"winxp", 12),
              ERROR_SUCCESS);
    // The result is 0 only when the child ran exactly that one test to its end and it passed. The
    // key and the copy are removed before checking, so a failing child leaves neither behind.
    const int code = testutil::RunChildTest(copy, L"DISABLED_COvMutexChild.*");
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key);
    ::DeleteFileW(copy.c_str());
    EXPECT_EQ(code, 0);
}

}  // namespace
