#pragma once
// A fresh directory below the temp folder, removed with its files afterwards.
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <atomic>
#include <string>

namespace testutil {

// Removes folder `dir` (ending in a backslash) with everything below it, as far
// as it can; what cannot go stays.
inline void RemoveFolderTree(const std::wstring& dir) {
    {
        WIN32_FIND_DATAW fd;
        const platform::UniqueFind find(::FindFirstFileW((dir + L"*").c_str(), &fd));
        if (find) {
            do {
                const std::wstring name = fd.cFileName;
                if (name == L"." || name == L"..") continue;
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveFolderTree(dir + name + L"\\");
                else
                    ::DeleteFileW((dir + name).c_str());
            } while (::FindNextFileW(find.get(), &fd));
        }
    }  // the search is closed before the folder goes
    ::RemoveDirectoryW(dir.c_str());
}

class TempDir {
  public:
    TempDir() {
        static std::atomic<int> counter{0};
        wchar_t base[MAX_PATH + 1] = {};
        ::GetTempPathW(MAX_PATH, base);
        path_ = std::wstring(base) + L"zozad_vault_" + std::to_wstring(::GetCurrentProcessId()) +
                L"_" + std::to_wstring(counter++) + L"\\";
        ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TempDir() { RemoveFolderTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return path_; }

  private:
    std::wstring path_;
};

}  // namespace testutil
