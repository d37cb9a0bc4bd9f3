// kwsetup's data set-up: the files an installation gets, the DACLs handed to
// the platform (through the seam: Wine neither enforces nor keeps file DACLs,
// so reading them back would only show Wine's default), and what an uninstall
// removes.
#include "install_data.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>

#include <aclapi.h>
#include <sddl.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// One call that setup made through the DACL seam: the object's path and the SDDL it would have
// applied. Calls are kept in order, so the tests match each entry to its object by index.
struct Handed {
    std::wstring path, sddl;
};
// Shared by every test in this file; the fixture's SetUp clears it, so sizes and indexes count
// only the current test's calls.
std::vector<Handed> g_handed;
// What RecordDacl returns for each call. Zero lets setup carry on; the refusal test sets
// ERROR_ACCESS_DENIED so that every DACL is refused.
DWORD g_result = 0;

// Stands in for the platform call: it records the pair and returns g_result, so no DACL reaches
// the file system and the tests judge only what setup handed over.
DWORD RecordDacl(const std::wstring& path, const std::wstring& sddl) {
    g_handed.push_back({path, sddl});
    return g_result;
}

// Lines setup passes to its reporting callback, in order; the refusal test reads the last one.
std::vector<std::wstring> g_report;
void Collect(const std::wstring& line) {
    g_report.push_back(line);
}

// Reads the whole file as bytes. A missing file gives an empty string rather than an error, so the
// comparison shows what was expected.
std::string Read(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// True for folders as well as files, since only failure of the attribute lookup is tested.
bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Truncates and writes in binary mode, so "\r\n" lands on disk exactly as given.
void Write(const std::wstring& path, const std::string& text) {
    std::ofstream(path.c_str(), std::ios::binary) << text;
}

// Who may change the object's data under the DACL, by well-known group, and
// whether such rights reach files created inside (object inherit).
struct Access {
    // Set from SE_DACL_PROTECTED: the DACL takes no entries from the parent folder.
    bool isProtected = false;
    // Group names as Evaluate assigns them: "SYSTEM", "Admins", "Users", or "other" for any other
    // SID.
    std::set<std::string> writers, inheritedWriters, readers;
};

// Parses the SDDL, then sorts each ACE's SID into a group and its mask into writing, reading or
// both. An unparsable string fails the current test and returns an empty Access. For example, an
// entry granting Users FILE_GENERIC_READ | FILE_APPEND_DATA with object inherit puts Users in
// readers, writers and inheritedWriters, because appending counts as writing.
Access Evaluate(const std::wstring& sddl) {
    Access a;
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        << "not SDDL";
    // Nothing to free or inspect when the conversion failed; the failure is already recorded
    // above.
    if (!sd) return a;
    const platform::UniqueLocalMem owner(sd);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(sd, &control, &revision);
    a.isProtected = (control & SE_DACL_PROTECTED) != 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    const std::map<WELL_KNOWN_SID_TYPE, std::string> groups{{WinLocalSystemSid, "SYSTEM"},
                                                            {WinBuiltinAdministratorsSid, "Admins"},
                                                            {WinBuiltinUsersSid, "Users"}};
    // A missing or null DACL leaves every set empty; the condition on dacl covers that case
    // without a separate branch.
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        // Each entry is read as an allowed ACE; the type check below fails the test on any other
        // type, so a deny entry is never counted as a grant.
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        std::string who = "other";
        // The SID starts at SidStart inside the ACE. A SID that matches none of the three groups
        // stays "other".
        for (const auto& [type, name] : groups)
            if (::IsWellKnownSid(&ace->SidStart, type)) who = name;
        const ACCESS_MASK m = ace->Mask;
        // WRITE_DAC and WRITE_OWNER count as writing, since either lets the holder give itself
        // write access.
        const bool writes = (m & (FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER |
                                  GENERIC_WRITE | GENERIC_ALL)) != 0;
        if (writes) a.writers.insert(who);
        // Only object inherit passes the entry on to files created later in the folder; an entry
        // without that flag counts as a writer here and nowhere else.
        if (writes && (ace->Header.AceFlags & OBJECT_INHERIT_ACE)) a.inheritedWriters.insert(who);
        // GENERIC_ALL counts as both reading and writing.
        if (m & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) a.readers.insert(who);
    }
    return a;
}

class InstallData : public ::testing::Test {
  protected:
    // The globals outlive each fixture, so they are reset before every test.
    void SetUp() override {
        g_handed.clear();
        g_report.clear();
        g_result = 0;
    }
    // A fresh folder for each test; the tests append names such as L"Data" directly to its path.
    testutil::TempDir dir_;
    // Routes setup's DACL calls to RecordDacl for as long as the fixture exists.
    zozad::ScopedSeam<setup::ApplyDaclFn> seam_{setup::g_applyDacl, &RecordDacl};
};

TEST_F(InstallData, FreshInstallWritesTheFilesAndHandsOverTheDesignedDacls) {
    const std::wstring d = dir_.path();
    // Zero means success; the second argument becomes RootKey in Config.ini, as the next line
    // checks.
    ASSERT_EQ(setup::Configure(d, L"Halvern\\Other", Collect), 0u);
    EXPECT_EQ(Read(d + L"Data\\Config.ini"), "[ConfigInf]\r\nRootKey=Halvern\\Other\r\n");
    EXPECT_TRUE(Exists(d + L"Data\\ConfigData.ini"));
    EXPECT_TRUE(Exists(d + L"logs"));

    const std::set<std::string> admins{"Admins", "SYSTEM"};
    const std::set<std::string> everyone{"Admins", "SYSTEM", "Users"};
    const struct {
        const wchar_t* path;
        std::set<std::string> writers, inheritedWriters;
    } expected[] = {
        {L"", admins, admins},      // the service's program and what it loads
        {L"Data", admins, admins},  // journals created later by the service inherit this
        {L"Data\\Config.ini", admins, {}},
        {L"Data\\ConfigData.ini", everyone, {}},
        {L"logs", everyone, everyone},  // every process writes its own log
    };
    // One DACL for each object below, handed in this order: the installation folder, Data, the two
    // ini files, then logs.
    ASSERT_EQ(g_handed.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_handed[i].path, d + expected[i].path);
        const Access a = Evaluate(g_handed[i].sddl);
        // Every handed DACL is protected, so entries on the parent folder do not apply.
        EXPECT_TRUE(a.isProtected);
        EXPECT_EQ(a.writers, expected[i].writers);
        EXPECT_EQ(a.inheritedWriters, expected[i].inheritedWriters);
        EXPECT_EQ(a.readers, everyone);  // ordinary processes still read the configuration
    }
}

TEST_F(InstallData, UpgradeKeepsTheEditedConfigAndLocksExistingJournals) {
    const std::wstring d = dir_.path();
    ::CreateDirectoryW((d + L"Data").c_str(), nullptr);
    Write(d + L"Data\\Config.ini", "[ConfigInf]\r\nRootKey=Edited\\Root\r\n");
    Write(d + L"Data\\ConfigData.ini", "[S]\r\nV=1\r\n");
    Write(d + L"Data\\VESKStore2.jnl", "journal");
    // A different root than the one already written, so a kept Config.ini shows that setup did not
    // rewrite it.
    ASSERT_EQ(setup::Configure(d, L"Halvern\\Pellmark", Collect), 0u);
    EXPECT_EQ(Read(d + L"Data\\Config.ini"), "[ConfigInf]\r\nRootKey=Edited\\Root\r\n");
    EXPECT_EQ(Read(d + L"Data\\ConfigData.ini"), "[S]\r\nV=1\r\n");
    // Five DACLs for the fixed objects plus one for the journal that already exists, which is
    // handed last, at index 5.
    ASSERT_EQ(g_handed.size(), 6u);
    EXPECT_EQ(g_handed[5].path, d + L"Data\\VESKStore2.jnl");
    EXPECT_EQ(Evaluate(g_handed[5].sddl).writers, (std::set<std::string>{"Admins", "SYSTEM"}));
}

TEST_F(InstallData, RefusedDaclFailsTheStepWithTheSystemsWords) {
    // From now on the seam refuses every DACL with ERROR_ACCESS_DENIED, whose numeric code is 5.
    g_result = ERROR_ACCESS_DENIED;
    EXPECT_EQ(setup::Configure(dir_.path(), L"Halvern\\Pellmark", Collect),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_FALSE(g_report.empty());
    // The last report line carries the system's code in parentheses, here "(5)".
    EXPECT_NE(g_report.back().find(L"(5)"), std::wstring::npos);
    EXPECT_EQ(g_handed.size(), 1u);  // stops at the first refusal
}

TEST_F(InstallData, UninstallRemovesConfigAndUserDataOnlyWhenAsked) {
    // Both cases run in the same folder, so the second starts from whatever the first kept, and
    // Configure must succeed over it.
    const struct {
        bool removeData;
        bool dataKept;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removeData);
        const std::wstring d = dir_.path();
        ASSERT_EQ(setup::Configure(d, L"Halvern\\Pellmark", Collect), 0u);
        Write(d + L"Data\\VESKStore1.jnl", "journal");
        Write(d + L"logs\\Keywarden.log", "line");
        ::CreateDirectoryW((d + L"VaultStore").c_str(), nullptr);  // the running service's
        Write(d + L"VaultStore\\VESKStore2.jnl", "journal");
        ASSERT_EQ(setup::RemoveData(d, c.removeData, Collect), 0u);
        // Config.ini goes in both cases; only the user data depends on removeData.
        EXPECT_FALSE(Exists(d + L"Data\\Config.ini"));
        EXPECT_EQ(Exists(d + L"Data\\ConfigData.ini"), c.dataKept);
        EXPECT_EQ(Exists(d + L"Data\\VESKStore1.jnl"), c.dataKept);
        EXPECT_EQ(Exists(d + L"logs\\Keywarden.log"), c.dataKept);
        EXPECT_EQ(Exists(d + L"Data"), c.dataKept);
        EXPECT_EQ(Exists(d + L"logs"), c.dataKept);
        EXPECT_EQ(Exists(d + L"VaultStore\\VESKStore2.jnl"), c.dataKept);
        EXPECT_EQ(Exists(d + L"VaultStore"), c.dataKept);
    }
}

// The vault service may still hold its journal when removal starts (it lets
// go as its process ends): the journal goes once it is let go, and the files
// after it go whatever happens to it.
TEST_F(InstallData, UninstallWaitsForAJournalStillHeldAndRemovesTheRestAnyway) {
    const std::wstring d = dir_.path();
    ASSERT_EQ(setup::Configure(d, L"Halvern\\Pellmark", Collect), 0u);
    Write(d + L"logs\\Keywarden.log", "line");
    ::CreateDirectoryW((d + L"VaultStore").c_str(), nullptr);
    const std::wstring journal = d + L"VaultStore\\VESKStore1.jnl";
    Write(journal, "journal");
    // Shared for reading only, so the delete below fails for as long as this handle stays open.
    HANDLE held = ::CreateFileW(journal.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_FALSE(::DeleteFileW(journal.c_str()));  // held, it cannot go now
    // Closes the handle after 700 ms, while RemoveData is already running. RemoveData must
    // therefore retry past that point for the journal to be gone when it returns.
    std::thread stopping([held] {
        ::Sleep(700);
        ::CloseHandle(held);
    });
    const DWORD result = setup::RemoveData(d, true, Collect);
    // Joined before the checks, so the handle is closed whatever RemoveData did.
    stopping.join();
    EXPECT_EQ(result, 0u);
    EXPECT_FALSE(Exists(journal));
    EXPECT_FALSE(Exists(d + L"logs\\Keywarden.log"));
    EXPECT_FALSE(Exists(d + L"VaultStore"));
    EXPECT_FALSE(Exists(d + L"logs"));
}

}  // namespace
