#pragma once
// Where the service keeps its journals, and who may write them. The folder
// is created with a DACL that lets only SYSTEM and administrators in; a
// journal (or its folder) that anyone else could write is not trusted, since
// whoever can write it can change what the service answers every caller.
#include "core/seam.h"
#include "platform/win.h"

#include <string>

namespace veskaccess {

// The journal folder's DACL (SDDL), inherited by the journals created in it.
inline constexpr wchar_t kJournalFolderSecurity[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The platform calls behind the folder and the check. Wine keeps no file
// DACLs (it reads back a default one), so tests swap these to see the DACL
// handed to the platform and to present DACLs of their choosing.
struct JournalFolderCalls {
    BOOL(WINAPI* createDirectory)(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
    // Owner and DACL of a file or folder, in a block to be freed with LocalFree.
    DWORD (*readSecurity)(const wchar_t* path, PSECURITY_DESCRIPTOR* descriptor);
};
const JournalFolderCalls& DefaultJournalFolderCalls() noexcept;
zozad::Seam<const JournalFolderCalls*>& JournalFolderCallsSeam() noexcept;

// Creates `folder` with kJournalFolderSecurity when it does not exist yet.
// False (with a log line) when it cannot be created or its DACL not built.
bool CreateJournalFolder(const std::wstring& folder);

// True when nobody but SYSTEM, administrators and this process's own user
// can write, delete or re-permission `path` (nor owns it). Otherwise false,
// with the reason in `why`.
bool OnlyTrustedCanWrite(const std::wstring& path, std::wstring& why);

}  // namespace veskaccess
