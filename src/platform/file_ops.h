#pragma once
// The one way to the file system for code whose files must stay whole: the
// vault store's journal and the log writer's files. Each entry is the Windows
// call of the same name with its own contract (result, GetLastError); the
// table in use is the real one unless a test swaps in one that fails chosen
// calls, to show what every failure of every call leaves behind.
#include "core/seam.h"
#include "platform/win.h"

namespace platform {

struct FileOps {
    HANDLE(WINAPI* createFile)
    (LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
     DWORD flags, HANDLE templateFile);
    BOOL(WINAPI* readFile)
    (HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);
    BOOL(WINAPI* writeFile)
    (HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
    BOOL(WINAPI* flushFileBuffers)(HANDLE file);
    BOOL(WINAPI* setFilePointerEx)
    (HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method);
    BOOL(WINAPI* setEndOfFile)(HANDLE file);
    BOOL(WINAPI* getFileSizeEx)(HANDLE file, PLARGE_INTEGER size);
    BOOL(WINAPI* moveFileEx)(LPCWSTR from, LPCWSTR to, DWORD flags);
    BOOL(WINAPI* copyFile)(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
    BOOL(WINAPI* deleteFile)(LPCWSTR path);
    BOOL(WINAPI* setFileInformationByHandle)
    (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size);
    BOOL(WINAPI* getFileInformationByHandleEx)
    (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size);
    HANDLE(WINAPI* findFirstFile)(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
};

// The table of the real calls.
const FileOps& RealFileOps() noexcept;
zozad::Seam<const FileOps*>& FileOpsSeam() noexcept;
// The table in use.
inline const FileOps& Files() noexcept {
    return *FileOpsSeam().Get();
}

}  // namespace platform
