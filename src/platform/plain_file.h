#pragma once
// Files opened, renamed and deleted without following a link. A folder that
// ordinary processes may write (the log folder) can hold a symbolic link, a
// junction or a hard link that someone planted there; a privileged process
// that followed it would write, move or delete whatever it points at. These
// open the name itself (FILE_FLAG_OPEN_REPARSE_POINT) and act only on a plain
// file: no reparse point, no directory, one name only.
#include "core/seam.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

namespace platform {

// What an open handle refers to.
struct FileFacts {
    bool read = false;  // false: the facts could not be read
    DWORD attributes = 0;
    DWORD links = 0;
};
// Reads them with GetFileInformationByHandle. Wine makes no reparse points
// and no hard links here, so tests swap in what a planted link would show.
using FileFactsReader = FileFacts (*)(HANDLE file);
zozad::Seam<FileFactsReader>& FileFactsSeam() noexcept;
FileFacts ReadFileFacts(HANDLE file) noexcept;

// True when the facts are those of a plain file.
bool IsPlainFile(const FileFacts& facts) noexcept;

// CreateFileW of `path` with FILE_FLAG_OPEN_REPARSE_POINT added to `flags`; a
// handle only when it is a plain file (otherwise none, GetLastError
// ERROR_CANT_ACCESS_FILE).
UniqueFile OpenPlainFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                         DWORD flags) noexcept;
// Renames the plain file `from` to `to`, replacing nothing.
bool RenamePlainFile(const wchar_t* from, const wchar_t* to) noexcept;
// Deletes the plain file `path` through its handle.
bool DeletePlainFile(const wchar_t* path) noexcept;

}  // namespace platform
