/*
 * Tests owning wrappers for handles, registry keys, BSTRs and event sources. The checks are that
 * each releases its resource once, hands it over on move, release or Detach, keeps the caller's
 * last error, and does not close predefined registry roots.
 */
#include "platform/unique_resource.h"

#include <gtest/gtest.h>

namespace {

using platform::Bstr;
using platform::UniqueHandle;
using platform::UniqueRegKey;

// A handle that was closed can no longer be duplicated.
bool IsOpen(HANDLE h) {
    HANDLE dup = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return false;
    // The probe closes its own duplicate.
    const UniqueHandle owner(dup);
    return true;
}

TEST(UniqueHandle, ClosesOnScopeExitAndMoveTransfersOwnership) {
    HANDLE raw = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        UniqueHandle a(raw);
        UniqueHandle b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), raw);
        EXPECT_TRUE(IsOpen(raw));
    }
    // Only b held the event after the move, so leaving the scope closed it once.
    EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueHandle, ResetKeepsTheCallersLastError) {
    UniqueHandle h(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    h.reset();
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(UniqueHandle, ReleaseHandsOverWithoutClosing) {
    UniqueHandle h(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE raw = h.release();
    EXPECT_FALSE(h.valid());
    EXPECT_TRUE(IsOpen(raw));
    // Takes the released handle back so the event is closed at the end of the test.
    const UniqueHandle adopted(raw);
}

TEST(UniqueRegKey, NeverClosesPredefinedRoots) {
    { UniqueRegKey root(HKEY_LOCAL_MACHINE); }
    UniqueRegKey key;
    // The root wrapper was destroyed above; opening a subkey under that root still works, so the
    // root was not closed.
    EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, key.put()),
              ERROR_SUCCESS);
}

TEST(Bstr, CopyKeepsEmbeddedNullsAndDetachHandsOver) {
    Bstr b = Bstr::Copy(std::wstring_view(L"a\0b", 3));
    EXPECT_EQ(b.view(), std::wstring_view(L"a\0b", 3));
    BSTR raw = b.Detach();
    EXPECT_EQ(b.get(), nullptr);
    EXPECT_EQ(::SysStringLen(raw), 3u);
    // Attach takes ownership again so the string is freed when back goes.
    Bstr back = Bstr::Attach(raw);
    EXPECT_TRUE(Bstr().view().empty());
}

HANDLE g_deregistered = nullptr;
int g_deregistrations = 0;
BOOL WINAPI RecordDeregistration(HANDLE source) {
    g_deregistered = source;
    ++g_deregistrations;
    ::SetLastError(ERROR_INVALID_HANDLE);
    return TRUE;
}

// The source goes through the call it was given, once, whoever holds it last.
TEST(UniqueEventSource, DeregistersOnceThroughItsOwnCall) {
    g_deregistrations = 0;
    const HANDLE source = reinterpret_cast<HANDLE>(0x4242);
    {
        platform::UniqueEventSource first(source, &RecordDeregistration);
        platform::UniqueEventSource last(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(last.get(), source);
        { platform::UniqueEventSource none(nullptr, &RecordDeregistration); }
        EXPECT_EQ(g_deregistrations, 0);
        ::SetLastError(ERROR_FILE_NOT_FOUND);
    }
    // first was emptied by the move and the null holder did nothing, so only last's exit counts:
    // one call, with the original source.
    EXPECT_EQ(g_deregistrations, 1);
    EXPECT_EQ(g_deregistered, source);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
