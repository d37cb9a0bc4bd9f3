// Files in a folder others may write are opened, renamed and deleted as
// themselves: a plain file is acted on, a link is refused and left alone.
#include "platform/plain_file.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Create(const std::wstring& path) {
    platform::UniqueFile f(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    ::WriteFile(f.get(), "x", 1, &written, nullptr);
}

platform::FileFacts LinkFacts(HANDLE) {
    return {true, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, 1};
}

TEST(PlainFile, PlainFilesAreOpenedRenamedAndDeleted) {
    testutil::TempDir dir;
    const std::wstring a = dir.path() + L"a.log", b = dir.path() + L"b.log";
    Create(a);
    EXPECT_TRUE(
        platform::OpenPlainFile(a.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
    ASSERT_TRUE(platform::RenamePlainFile(a.c_str(), b.c_str())) << ::GetLastError();
    EXPECT_FALSE(Exists(a));
    EXPECT_TRUE(Exists(b));
    Create(a);
    EXPECT_FALSE(platform::RenamePlainFile(b.c_str(), a.c_str()));  // replaces nothing
    ASSERT_TRUE(platform::DeletePlainFile(b.c_str())) << ::GetLastError();
    EXPECT_FALSE(Exists(b));
}

TEST(PlainFile, LinksAreRefusedAndLeftAlone) {
    testutil::TempDir dir;
    const std::wstring a = dir.path() + L"a.log", b = dir.path() + L"b.log";
    Create(a);
    {
        // What a symbolic link or junction shows (Wine makes none here).
        zozad::ScopedSeam<platform::FileFactsReader> seam(platform::FileFactsSeam(), &LinkFacts);
        EXPECT_FALSE(platform::OpenPlainFile(a.c_str(), GENERIC_WRITE, 0, OPEN_ALWAYS, 0));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_CANT_ACCESS_FILE));
        EXPECT_FALSE(platform::RenamePlainFile(a.c_str(), b.c_str()));
        EXPECT_FALSE(platform::DeletePlainFile(a.c_str()));
        EXPECT_TRUE(Exists(a));
        EXPECT_FALSE(Exists(b));
    }
    // A hard link to a file elsewhere has two names.
    const std::wstring elsewhere = dir.path() + L"elsewhere.dat";
    Create(elsewhere);
    if (!::CreateHardLinkW(b.c_str(), elsewhere.c_str(), nullptr))
        GTEST_SKIP() << "no hard links here (error " << ::GetLastError() << ")";
    EXPECT_FALSE(platform::OpenPlainFile(b.c_str(), GENERIC_WRITE, 0, OPEN_EXISTING, 0));
    EXPECT_FALSE(platform::DeletePlainFile(b.c_str()));
    EXPECT_TRUE(Exists(b));
}

}  // namespace
