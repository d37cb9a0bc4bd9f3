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
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC |
                               WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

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

const JournalFolderCalls& DefaultJournalFolderCalls() noexcept {
    static const JournalFolderCalls calls = {&::CreateDirectoryW, &ReadSecurity};
    return calls;
}

zozad::Seam<const JournalFolderCalls*>& JournalFolderCallsSeam() noexcept {
    static zozad::Seam<const JournalFolderCalls*> seam(&DefaultJournalFolderCalls());
    return seam;
}

bool CreateJournalFolder(const std::wstring& folder) {
    if (::GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kJournalFolderSecurity,
                                                                SDDL_REVISION_1, &raw, nullptr)) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CreateJournalFolder",
                 L"Cannot build the security descriptor of %s, error %d.", folder.c_str(),
                 static_cast<int>(::GetLastError()));
        return false;
    }
    const platform::UniqueLocalMem descriptor(raw);
    SECURITY_ATTRIBUTES sa{sizeof sa, raw, FALSE};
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
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        // Deny entries only take away; inherit-only ones do not apply here.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = &allowed->SidStart;
        if ((allowed->Mask & kWriteRights) != 0 && !trusted.Contains(sid)) {
            why = L"it may be written by " + SidForLog(sid);
            return false;
        }
    }
    return true;
}

}  // namespace veskaccess
