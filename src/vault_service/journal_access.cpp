/*
 * Creates the journal folder with the fixed protected DACL, and decides whether a path's owner and
 * DACL keep writing to SYSTEM, administrators and the service's own user. Both go through the
 * calls held in JournalFolderCallsSeam, so tests can stand in their own directory creation and
 * security reads. The check fails closed: an unreadable descriptor, a missing or null DACL, an
 * untrusted owner, or a granting entry whose SID is absent or invalid each yield false with a
 * reason for the log.
 */
#include "vault_service/journal_access.h"

#include "core/write_log.h"
#include "platform/token_user.h"
#include "platform/unique_resource.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace veskaccess {

namespace {

constexpr int32_t kLog = logging::kVESKAccess;

// Rights that let a holder change the file's content or who may change it.
// Every right that lets its holder change the file or folder, what it holds,
// or who may: data, attributes, children, deletion, DACL and owner.
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                               FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                               WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// Only owner and DACL are asked for, and the separate out-pointers stay null; the caller reads
// both out of the single block, which it must free with LocalFree.
DWORD ReadSecurity(const wchar_t* path, PSECURITY_DESCRIPTOR* descriptor) {
    return ::GetNamedSecurityInfoW(path, SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, nullptr, nullptr, descriptor);
}

// A SID for a log line; "?" when it has no text form.
std::wstring SidForLog(PSID sid) {
    std::wstring text = platform::SidText(sid);
    return text.empty() ? L"?" : text;
}

// The three SIDs that owners and DACL entries are matched against, built anew for each check; self
// stays empty when the process token cannot be opened or read.
struct Trusted {
    BYTE system[SECURITY_MAX_SID_SIZE] = {};
    BYTE admins[SECURITY_MAX_SID_SIZE] = {};
    platform::HeapBlock self;  // this process's user; empty when it cannot be read

    Trusted() {
        DWORD n = sizeof system;
        ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &n);
        n = sizeof admins;
        ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n);
        HANDLE raw = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return;
        const platform::UniqueHandle token(raw);
        self = platform::ReadTokenUserSid(token.get()).sid;
    }
    bool Contains(PSID sid) {
        return ::EqualSid(sid, system) || ::EqualSid(sid, admins) ||
               (self && ::EqualSid(sid, self.get()));
    }
};

}  // namespace

// Function-local statics: the default table and the seam are each built once, on first call.
const JournalFolderCalls& DefaultJournalFolderCalls() noexcept {
    static const JournalFolderCalls calls = {&::CreateDirectoryW, &ReadSecurity};
    return calls;
}

zozad::Seam<const JournalFolderCalls*>& JournalFolderCallsSeam() noexcept {
    static zozad::Seam<const JournalFolderCalls*> seam(&DefaultJournalFolderCalls());
    return seam;
}

bool CreateJournalFolder(const std::wstring& folder) {
    // Any existing file or folder at the path is accepted as it is; its permissions are judged
    // only by OnlyTrustedCanWrite.
    if (::GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kJournalFolderSecurity,
                                                                SDDL_REVISION_1, &raw, nullptr)) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CreateJournalFolder",
                 L"Cannot build the security descriptor of %s, error %d.", folder.c_str(),
                 static_cast<int>(::GetLastError()));
        return false;
    }
    // Frees the descriptor on every return below; sa points into it, so it must outlive the create
    // call.
    const platform::UniqueLocalMem descriptor(raw);
    SECURITY_ATTRIBUTES sa{sizeof sa, raw, FALSE};
    // ERROR_ALREADY_EXISTS covers a folder made by someone else between the attribute check and
    // this call.
    if (!JournalFolderCallsSeam().Get()->createDirectory(folder.c_str(), &sa) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CreateJournalFolder",
                 L"Cannot create %s, error %d.", folder.c_str(),
                 static_cast<int>(::GetLastError()));
        return false;
    }
    return true;
}

bool OnlyTrustedCanWrite(const std::wstring& path, std::wstring& why) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD error = JournalFolderCallsSeam().Get()->readSecurity(path.c_str(), &raw);
    if (error != ERROR_SUCCESS || !raw) {
        why = L"its permissions cannot be read (error " + std::to_wstring(error) + L")";
        return false;
    }
    const platform::UniqueLocalMem descriptor(raw);
    Trusted trusted;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    // An owner may always rewrite the DACL.
    if (::GetSecurityDescriptorOwner(raw, &owner, &defaulted) && owner &&
        !trusted.Contains(owner)) {
        why = L"it is owned by " + SidForLog(owner);
        return false;
    }
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted)) {
        why = L"its DACL cannot be read";
        return false;
    }
    if (!present || !dacl) {
        why = L"it has no DACL (everyone may write it)";
        return false;
    }
    // An entry that GetAce cannot fetch is skipped, not treated as granting.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        // Deny entries only take away; inherit-only ones do not apply here.
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        // Every kind of entry that grants: plain, callback (granted when a
        // condition holds, which is not for us to judge), object and compound.
        PSID sid = nullptr;
        ACCESS_MASK mask = 0;
        switch (header->AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
                auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
                mask = allowed->Mask;
                sid = &allowed->SidStart;
                break;
            }
            case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
                auto* allowed = static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(ace);
                mask = allowed->Mask;
                // The SID follows whichever of the two GUIDs are present, starting where
                // ObjectType lies. With both flags set it begins 32 bytes past that field; with
                // neither it begins at ObjectType itself.
                auto* at = reinterpret_cast<BYTE*>(&allowed->ObjectType);
                if (allowed->Flags & ACE_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
                if (allowed->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
                sid = at;
                break;
            }
            case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
                // sid stays null, so a compound entry granting any write right fails the check
                // below as unreadable.
                mask = static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask;
                break;  // whom it grants is not read: untrusted when it grants a change
            default:
                continue;
        }
        // Entries that grant only reading pass, whoever they name.
        if ((mask & kWriteRights) == 0) continue;
        if (!sid || !::IsValidSid(sid)) {
            why = L"an entry of its DACL that cannot be read lets someone write it";
            return false;
        }
        if (!trusted.Contains(sid)) {
            why = L"it may be written by " + SidForLog(sid);
            return false;
        }
    }
    // Reached when every entry granting a write right names a trusted SID; a DACL with no entries
    // also ends here.
    return true;
}

}  // namespace veskaccess
