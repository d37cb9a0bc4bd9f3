// Who may write the journals. Wine keeps no file DACLs (it reads back a
// default one, which the real check accepts: every other test opens its
// stores through it), so the DACL handed to the platform and the DACLs the
// check judges are seen through the journal-folder seam.
#include "vault_service/journal_access.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "core/vault_results.h"
#include "platform/unique_resource.h"
#include "vault_service/vault_store.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace Device::Config;
using veskaccess::JournalFolderCalls;

// The DACL text that RecordingCreateDirectory last saw. It is empty when no descriptor came or the
// conversion failed, and the tests set it to "not called" beforehand to tell whether a create
// happened at all.
std::wstring g_createdWith;
// Records the DACL part of the descriptor as SDDL and then forwards to CreateDirectoryW, so the
// folder is really made and the caller's result is the platform's own.
BOOL WINAPI RecordingCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES sa) {
    wchar_t* text = nullptr;
    // Cleared first so that a create without a descriptor leaves it empty rather than holding the
    // previous call's text.
    g_createdWith.clear();
    if (sa && sa->lpSecurityDescriptor &&
        ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            sa->lpSecurityDescriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        // The owner frees the string that the conversion allocated when the block ends; the text
        // is copied into g_createdWith before that.
        const platform::UniqueLocalMem owner(text);
        g_createdWith = text;
    }
    return ::CreateDirectoryW(path, sa);
}

// Every path is presented with the DACL in g_presented ("null": a null DACL,
// which Wine's SDDL parser does not produce).
std::wstring g_presented;
// Hands back a new LocalAlloc'd descriptor for any path. The "callback" and "null" cases are built
// by hand, and every other string is parsed as SDDL.
DWORD PresentedSecurity(const wchar_t*, PSECURITY_DESCRIPTOR* descriptor) {
    if (g_presented == L"callback") {
        // SYSTEM in full, and Users in full as long as a condition holds.
        struct Block {
            SECURITY_DESCRIPTOR sd;
            BYTE acl[256];
        };
        // LPTR zeroes the block, and one allocation holds both the descriptor and its ACL, so a
        // single pointer is handed back in *descriptor.
        auto* block = static_cast<Block*>(::LocalAlloc(LPTR, sizeof(Block)));
        auto* acl = reinterpret_cast<PACL>(block->acl);
        ::InitializeAcl(acl, sizeof block->acl, ACL_REVISION);
        BYTE system[SECURITY_MAX_SID_SIZE], users[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof system;
        ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size);
        ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, system);
        size = sizeof users;
        ::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size);
        // The buffer leaves room for the largest SID after the fixed part of the ACE. AceSize
        // counts only up to SidStart plus the Users SID's real length.
        BYTE ace[sizeof(ACCESS_ALLOWED_CALLBACK_ACE) + SECURITY_MAX_SID_SIZE] = {};
        auto* callback = reinterpret_cast<ACCESS_ALLOWED_CALLBACK_ACE*>(ace);
        callback->Header.AceType = ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
        callback->Header.AceSize = static_cast<WORD>(
            offsetof(ACCESS_ALLOWED_CALLBACK_ACE, SidStart) + ::GetLengthSid(users));
        callback->Mask = FILE_ALL_ACCESS;
        ::CopySid(::GetLengthSid(users), &callback->SidStart, users);
        ::AddAce(acl, ACL_REVISION, MAXDWORD, ace, callback->Header.AceSize);
        ::InitializeSecurityDescriptor(&block->sd, SECURITY_DESCRIPTOR_REVISION);
        ::SetSecurityDescriptorDacl(&block->sd, TRUE, acl, FALSE);
        *descriptor = block;
        return ERROR_SUCCESS;
    }
    // A present DACL with a null pointer means no DACL, which grants every access to everybody.
    if (g_presented == L"null") {
        *descriptor = ::LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
        ::InitializeSecurityDescriptor(*descriptor, SECURITY_DESCRIPTOR_REVISION);
        ::SetSecurityDescriptorDacl(*descriptor, TRUE, nullptr, FALSE);
        return ERROR_SUCCESS;
    }
    // A parse failure is returned as the Win32 error from GetLastError, in the same DWORD form as
    // ERROR_SUCCESS.
    return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
               g_presented.c_str(), SDDL_REVISION_1, descriptor, nullptr)
               ? ERROR_SUCCESS
               : ::GetLastError();
}

// Routes the journal folder's creation and its security lookup through the two recorders above
// while a ScopedSeam holds this table.
const JournalFolderCalls kRecording = {&RecordingCreateDirectory, &PresentedSecurity};

// The current process user's SID in string form, or empty when the token's user cannot be read.
// The test appends it to an SDDL ACE as the service's own identity.
std::wstring OwnSid() {
    HANDLE raw = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw);
    platform::UniqueHandle token(raw);
    BYTE info[512];
    DWORD size = sizeof info;
    if (!::GetTokenInformation(token.get(), TokenUser, info, size, &size)) return L"";
    wchar_t* text = nullptr;
    ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info)->User.Sid, &text);
    const platform::UniqueLocalMem owner(text);
    return text ? text : L"";
}

// The new folder must get a protected DACL that gives full access, inherited by files and
// subfolders, to SYSTEM and Administrators only. A second call on the existing folder must not
// create it again.
TEST(JournalAccess, FolderIsCreatedForSystemAndAdministratorsOnly) {
    zozad::ScopedSeam seam(veskaccess::JournalFolderCallsSeam(), &kRecording);
    testutil::TempDir dir;
    const std::wstring folder = dir.path() + L"VaultStore\\";
    g_createdWith = L"not called";
    ASSERT_TRUE(veskaccess::CreateJournalFolder(folder));
    EXPECT_EQ(g_createdWith, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    EXPECT_NE(::GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    g_createdWith = L"not called";
    ASSERT_TRUE(veskaccess::CreateJournalFolder(folder));  // exists: left as it is
    EXPECT_EQ(g_createdWith, L"not called");
}

// Each case presents its descriptor for any path. A trusted verdict must come with an empty
// reason, and a refusal with a non-empty one.
TEST(JournalAccess, OnlySystemAdministratorsAndTheServiceItselfMayWrite) {
    zozad::ScopedSeam seam(veskaccess::JournalFolderCallsSeam(), &kRecording);
    const std::wstring self = OwnSid();
    ASSERT_FALSE(self.empty());
    const struct {
        std::wstring sddl;
        bool trusted;
    } cases[] = {
        {L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)", true},
        {L"O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + self + L")(A;;FR;;;WD)", true},
        {L"O:SYD:(A;;FA;;;SY)(D;;FA;;;WD)(A;IO;FA;;;BU)", true},  // deny, inherit-only
        {L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BU)", false},
        {L"O:SYD:(A;;FA;;;SY)(A;;0x4;;;AU)", false},  // append only is still a write
        {L"O:SYD:(A;;FA;;;SY)(A;;WD;;;IU)", false},   // may change the DACL
        {L"O:SYD:(A;;FA;;;SY)(A;;GA;;;WD)", false},
        {L"O:SYD:(A;;FA;;;SY)(A;;0x40;;;BU)", false},     // may delete what the folder holds
        {L"O:SYD:(A;;FA;;;SY)(A;;WO;;;BU)", false},       // may take ownership
        {L"O:SYD:(A;;FA;;;SY)(A;;0x100;;;BU)", false},    // may change attributes
        {L"O:SYD:(A;;FA;;;SY)(A;;0x120089;;;BU)", true},  // read and execute only
        {L"callback", false},                             // granted on a condition: still granted
        {L"null", false},                                 // no DACL: everybody
        {L"O:BUD:(A;;FA;;;SY)", false},                   // an owner may rewrite the DACL
    };
    for (const auto& c : cases) {
        g_presented = c.sddl;
        std::wstring why;
        EXPECT_EQ(veskaccess::OnlyTrustedCanWrite(L"C:\\any", why), c.trusted)
            << std::string(c.sddl.begin(), c.sddl.end());
        EXPECT_EQ(why.empty(), c.trusted);
    }
}

// A journal is first written with the real check. It is then reopened while Users are presented
// with full access.
TEST(JournalAccess, StoreWithAJournalOthersCanWriteRefusesEveryRequest) {
    testutil::TempDir dir;
    const std::wstring path = dir.path() + L"VESKStore1.jnl";
    {
        veskaccess::CVaultStore store(1, path);
        ASSERT_TRUE(store.Open());
        ASSERT_EQ(store.SetIntValue(0, L"K", L"V", 1), kConfigOk);
    }
    auto bytes = [&] {
        std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    zozad::ScopedSeam seam(veskaccess::JournalFolderCallsSeam(), &kRecording);
    g_presented = L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BU)";
    testutil::LogCapture log;
    veskaccess::CVaultStore store(1, path);
    // Open still succeeds, but the store then answers every read, write and listing with
    // kVaultStoreUnavailable and reports no subkey.
    ASSERT_TRUE(store.Open());
    const auto refused = static_cast<ConfigResult>(vesk::kVaultStoreUnavailable);
    int32_t v = 0;
    StringList names;
    EXPECT_EQ(store.GetIntValue(0, L"K", L"V", v), refused);
    EXPECT_EQ(store.SetIntValue(0, L"K", L"V", 2), refused);
    EXPECT_EQ(store.RemoveSubKey(0, L"", L"K"), refused);
    EXPECT_EQ(store.GetSubKeyList(0, L"", names), refused);
    EXPECT_FALSE(store.IsSubKeyExisted(0, L"K"));
    EXPECT_EQ(bytes(), before);  // not even rewritten
    // Exactly one line is logged from Open. It names the store and the SID that may write, and
    // S-1-5-32-545 is the well-known built-in Users SID presented here.
    const auto lines = log.Messages(L"CVaultStore::Open");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(L"Store 1 refuses every request"), std::wstring::npos);
    EXPECT_NE(lines[0].find(L"may be written by S-1-5-32-545"), std::wstring::npos);
}

}  // namespace
