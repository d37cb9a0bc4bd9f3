/*
 * Tests how the installation directory is read from the vault service's ImagePath value and how
 * the registry root under SOFTWARE is read from Data\Config.ini in that directory, with a default
 * and a logged reason when either is missing, too long or refused. ImagePath saves the service
 * value, lets a test set it and puts it back afterwards. ScratchDir gives a directory to hold
 * Config.ini. The process-wide values are checked in a child process: a parent test prepares the
 * installation, runs root_child.exe on one DISABLED_ test and passes the expected value in an
 * environment variable. The child's log lines are then read back from its log files.
 */
#include "location/config_root.h"
#include "common/config_test_util.h"
#include "core/config_catalogue.h"
#include "core/log_line.h"

#include "common/log_capture.h"
#include "common/log_test_support.h"

#include <gtest/gtest.h>

using namespace Device::Config;
using configtest::RawSet;

namespace {

const std::wstring kServiceKey = L"SYSTEM\\CurrentControlSet\\Services\\VESKAccess";

// CREATE_ALWAYS truncates, so each call replaces the whole file. A failed ASSERT returns only from
// this helper, not from the calling test.
void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    platform::UniqueFile f(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(f.valid());
    DWORD written = 0;
    ASSERT_TRUE(
        ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

// Sets the vault service's "ImagePath" for the duration of a test and puts
// back what was there. Nothing here starts a service.
class ImagePath {
  public:
    // Whether the key existed is recorded before anything is changed, and the old value is saved,
    // then deleted so each test starts with no ImagePath.
    ImagePath() : existed_(configtest::KeyExists(HKEY_LOCAL_MACHINE, kServiceKey)) {
        saved_ = configtest::RawGet(HKEY_LOCAL_MACHINE, kServiceKey, L"ImagePath");
        if (saved_.found)
            ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kServiceKey.c_str(), L"ImagePath");
    }
    // If the key did not exist, Set may have created it, so the whole tree goes. Otherwise the
    // saved bytes are written back with their own type, or the value is deleted when there was
    // none.
    ~ImagePath() {
        if (!existed_) {
            configtest::DeleteKeyTree(HKEY_LOCAL_MACHINE, kServiceKey);
        } else if (saved_.found) {
            RawSet(HKEY_LOCAL_MACHINE, kServiceKey, L"ImagePath", saved_.type, saved_.bytes.data(),
                   static_cast<DWORD>(saved_.bytes.size()));
        } else {
            ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kServiceKey.c_str(), L"ImagePath");
        }
    }
    // The byte size counts the terminating null and two bytes per wchar_t; "ab" gives 6.
    void Set(DWORD type, const std::wstring& text) {
        RawSet(HKEY_LOCAL_MACHINE, kServiceKey, L"ImagePath", type, text.c_str(),
               static_cast<DWORD>((text.size() + 1) * 2));
    }

  private:
    bool existed_;
    configtest::RawValue saved_;
};

// A message as a log line carries it (control characters escaped).
std::wstring LineText(const std::wstring& message) {
    std::wstring text;
    logging::AppendEscaped(message, text);
    return text;
}

}  // namespace

// The steps run in order on one value. With no value, the default is returned. A quoted path with
// arguments gives its directory including the last backslash. REG_EXPAND_SZ text is returned
// unexpanded. An empty string falls back to the default.
TEST(InstallDirectory, ReadFromTheServiceKey) {
    ImagePath image;
    EXPECT_EQ(L"C:\\Program Files\\Orvantis\\", ReadInstallDirectory());  // no value
    image.Set(REG_SZ, L"\"D:\\Agent\\Bin\\VESKAccess.exe\" -service");
    EXPECT_EQ(L"D:\\Agent\\Bin\\", ReadInstallDirectory());
    image.Set(REG_EXPAND_SZ, L"%ProgramFiles%\\Orv\\VESKAccess.exe");
    EXPECT_EQ(L"%ProgramFiles%\\Orv\\", ReadInstallDirectory());  // not expanded
    image.Set(REG_SZ, L"");
    EXPECT_EQ(L"C:\\Program Files\\Orvantis\\", ReadInstallDirectory());
}

TEST(ConfigRoot, ProductKeyFromConfigIni) {
    configtest::ScratchDir dir;
    EXPECT_EQ(L"SOFTWARE\\Halvern\\Pellmark", ReadConfigRoot(dir.Path()));  // no file
    ASSERT_TRUE(::CreateDirectoryW((dir.Path() + L"Data").c_str(), nullptr));
    const std::wstring ini = dir.Path() + L"Data\\Config.ini";
    WriteFileBytes(ini, "[Other]\r\nRootKey=Wrong\r\n");
    EXPECT_EQ(L"SOFTWARE\\Halvern\\Pellmark", ReadConfigRoot(dir.Path()));  // no section
    WriteFileBytes(ini, "[ConfigInf]\r\nRootKey=Acme\\Tool\r\n");
    EXPECT_EQ(L"SOFTWARE\\Acme\\Tool", ReadConfigRoot(dir.Path()));
    // The capture starts here, so only the two length cases are checked for log lines.
    testutil::LogCapture log;
    // 199 characters fit exactly and log nothing; 250 are cut to the first 199 and log exactly one
    // line naming the file.
    WriteFileBytes(ini, "[ConfigInf]\r\nRootKey=" + std::string(199, 'k') + "\r\n");
    EXPECT_EQ(L"SOFTWARE\\" + std::wstring(199, L'k'), ReadConfigRoot(dir.Path()));
    EXPECT_TRUE(log.Messages(L"Device::Config::ReadConfigRoot").empty());  // exactly fits
    WriteFileBytes(ini, "[ConfigInf]\r\nRootKey=" + std::string(250, 'k') + "\r\n");
    EXPECT_EQ(L"SOFTWARE\\" + std::wstring(199, L'k'), ReadConfigRoot(dir.Path()));
    EXPECT_EQ(log.Messages(L"Device::Config::ReadConfigRoot"),
              std::vector<std::wstring>{L"RootKey in " + ini +
                                        L" is longer than 199 characters; "
                                        L"cut to " +
                                        std::wstring(199, L'k') + L"."});
}

// Any key path the administrator names is the root, however deep and under
// whatever first name; a text that names no key gives the default root and
// an error line that says why.
TEST(ConfigRoot, RootKeyThatNamesNoKeyFallsBackToTheDefault) {
    configtest::ScratchDir dir;
    ASSERT_TRUE(::CreateDirectoryW((dir.Path() + L"Data").c_str(), nullptr));
    const std::wstring ini = dir.Path() + L"Data\\Config.ini";
    const std::wstring emptyName =
        L"it has an empty name (a leading, trailing or doubled backslash)";
    const struct {
        const char* key;
        // Rows with an empty refusal must be accepted as the root. The others fall back to
        // Halvern\Pellmark with that reason.
        std::wstring refusal;  // empty: accepted
    } cases[] = {
        {"Acme", L""},
        {"A\\B\\C\\D", L""},
        {"A\\B\\C\\D\\E", L""},
        {"A\\B\\C\\D\\E\\F\\G\\H\\I\\J\\K\\L", L""},
        {"Microsoftish\\Tool", L""},
        {"microsoft", L""},
        {"Microsoft\\Windows\\CurrentVersion\\Run", L""},
        {"Classes\\exefile", L""},
        {"Policies\\Acme", L""},
        {"Policies\\Halvern\\Pellmark", L""},
        {"WOW6432Node\\Acme", L""},
        {"Clients\\Mail", L""},
        {"Intel\\SSO", L""},
        {"A.B\\...\\.Acme", L""},
        {"..\\Acme", L"it names . or .."},
        {"Acme\\.", L"it names . or .."},
        {"A\\..\\B", L"it names . or .."},
        {"\\Acme", emptyName},
        {"Acme\\", emptyName},
        {"Acme\\\\Tool", emptyName},
        {"Ac\x01me", L"it holds a control character"},
        {"Acme\\Too\x7Fl", L"it holds a control character"},
    };
    for (const auto& c : cases) {
        testutil::LogCapture log;
        WriteFileBytes(ini, std::string("[ConfigInf]\r\nRootKey=") + c.key + "\r\n");
        const std::string narrow = c.key;
        // The keys are ASCII and control bytes, so widening byte by byte gives the same text as a
        // wide string.
        const std::wstring key(narrow.begin(), narrow.end());
        EXPECT_EQ(ReadConfigRoot(dir.Path()),
                  L"SOFTWARE\\" + (c.refusal.empty() ? key : L"Halvern\\Pellmark"))
            << c.key;
        std::vector<std::wstring> expectedLines;
        if (!c.refusal.empty())
            expectedLines.push_back(LineText(L"RootKey " + key + L" in " + ini + L" is refused: " +
                                             c.refusal + L". Using Halvern\\Pellmark."));
        EXPECT_EQ(log.Messages(L"Device::Config::ReadConfigRoot"), expectedLines) << c.key;
    }
}

// Run only inside a child whose installation points at a prepared directory.
TEST(ChildProcess, DISABLED_ProcessWideRootFollowsTheInstallation) {
    const std::wstring expectedDir = configtest::Env(L"ZOZAD_TEST_INSTALL_DIR");
    ASSERT_FALSE(expectedDir.empty());
    EXPECT_EQ(expectedDir, GetInstallDirectory());
    EXPECT_EQ(L"SOFTWARE\\Acme\\Tool", GetConfigRoot());
    EXPECT_EQ(L"SOFTWARE\\Acme\\Tool\\Temp", GetCatalogueKeyPath(kCatTemp));
    EXPECT_EQ(L"SOFTWARE\\Acme\\Tool\\DeploymentOptions",
              GetCatalogueKeyPath(kCatDeploymentOptions));
    EXPECT_EQ(L"SOFTWARE\\Acme\\Tool\\VESKAccess\\SmartCard\\Middleware",
              GetCatalogueKeyPath(kCatSmartCardMiddleware));
}

TEST(ConfigRoot, ProcessWideValuesComeFromTheInstallation) {
    configtest::ScratchDir dir;
    ASSERT_TRUE(::CreateDirectoryW((dir.Path() + L"Data").c_str(), nullptr));
    WriteFileBytes(dir.Path() + L"Data\\Config.ini", "[ConfigInf]\r\nRootKey=Acme\\Tool\r\n");
    ImagePath image;
    image.Set(REG_SZ, L"\"" + dir.Path() + L"VESKAccess.exe\" -run");
    // The child runs only the disabled test named here. An exit code of 0 means all of its
    // expectations held.
    configtest::ChildProcess child(dir.Path(), L"root_child.exe",
                                   L"ChildProcess.DISABLED_ProcessWideRootFollowsTheInstallation",
                                   {{L"ZOZAD_TEST_INSTALL_DIR", dir.Path()}});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(0u, child.Wait());
}

// Run only inside a child whose installation points at a prepared directory:
// the root that the library's start-up found.
TEST(ChildProcess, DISABLED_RootFoundWhileTheLibraryStarted) {
    const std::wstring expected = configtest::Env(L"ZOZAD_TEST_EXPECTED_ROOT");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, GetConfigRoot());
}

// A library process finds its root while its first log line builds the log
// writer; what it has to say about Config.ini still reaches its own log.
TEST(ConfigRoot, LibraryProcessLogsWhatItFoundInConfigIni) {
    // A fresh child is started for each row, so its start-up reads that row's Config.ini.
    configtest::ScratchDir dir;
    ASSERT_TRUE(::CreateDirectoryW((dir.Path() + L"Data").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((dir.Path() + L"logs").c_str(), nullptr));
    const std::wstring ini = dir.Path() + L"Data\\Config.ini";
    ImagePath image;
    image.Set(REG_SZ, L"\"" + dir.Path() + L"VESKAccess.exe\" -run");
    const auto refused = [&](const std::wstring& key, const std::wstring& why) {
        return LineText(L"RootKey " + key + L" in " + ini + L" is refused: " + why +
                        L". Using Halvern\\Pellmark.");
    };
    // 198 k's plus "\Tool" is 203 characters. Cutting it to 199 leaves 198 k's and a backslash,
    // which is then refused as an empty name, so two lines are expected.
    const std::wstring cutKey = std::wstring(198, L'k') + L"\\";
    const struct {
        std::string key;
        std::wstring root;
        std::vector<std::wstring> lines;
    } cases[] = {
        {"Acme\\Tool", L"SOFTWARE\\Acme\\Tool", {}},
        {"Policies\\Halvern\\Pellmark", L"SOFTWARE\\Policies\\Halvern\\Pellmark", {}},
        {"A\\B\\C\\D\\E", L"SOFTWARE\\A\\B\\C\\D\\E", {}},
        {"Intel\\SSO", L"SOFTWARE\\Intel\\SSO", {}},
        {"A\\\\B",
         L"SOFTWARE\\Halvern\\Pellmark",
         {refused(L"A\\\\B", L"it has an empty name (a leading, trailing or doubled backslash)")}},
        {"A\\..\\B", L"SOFTWARE\\Halvern\\Pellmark", {refused(L"A\\..\\B", L"it names . or ..")}},
        {"A\x01"
         "B",
         L"SOFTWARE\\Halvern\\Pellmark",
         {refused(L"A\x01"
                  L"B",
                  L"it holds a control character")}},
        // Cut to a trailing backslash: both lines, in the order they were found.
        {std::string(198, 'k') + "\\Tool",
         L"SOFTWARE\\Halvern\\Pellmark",
         {LineText(L"RootKey in " + ini + L" is longer than 199 characters; cut to " + cutKey +
                   L"."),
          refused(cutKey, L"it has an empty name (a leading, trailing or doubled backslash)")}},
    };
    for (const auto& c : cases) {
        WriteFileBytes(ini, "[ConfigInf]\r\nRootKey=" + c.key + "\r\n");
        configtest::ChildProcess child(dir.Path(), L"root_child.exe",
                                       L"ChildProcess.DISABLED_RootFoundWhileTheLibraryStarted",
                                       {{L"ZOZAD_TEST_EXPECTED_ROOT", c.root}});
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(0u, child.Wait()) << c.key;
        // The child's lines about its root, from its own log in either format.
        const std::wstring pid = L", P:" + std::to_wstring(child.Pid()) + L", ";
        std::vector<std::wstring> found;
        for (const wchar_t* file : {L"logs\\VESKAccess.log", L"logs\\VESKAccess.enl"})
            for (const std::wstring& line : logtest::ReadLines(dir.Path() + file))
                if (line.find(pid) != std::wstring::npos &&
                    line.find(L", Device::Config::ReadConfigRoot, ") != std::wstring::npos)
                    found.push_back(line);
        // The counts are compared first, so the indexed loop below stays in range.
        ASSERT_EQ(found.size(), c.lines.size()) << c.key;
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_TRUE(found[i].ends_with(L", " + c.lines[i])) << c.key << "\n" << found[i];
    }
}

TEST(Catalogue, EntriesAndBounds) {
    const std::wstring root = GetConfigRoot();
    EXPECT_EQ(0u, root.rfind(L"SOFTWARE\\", 0));
    struct Case {
        int32_t id;
        const wchar_t* path;
    };
    for (const Case& c :
         {Case{0, L"DeploymentOptions"}, Case{3, L"Temp"}, Case{8, L"ServerStorage\\Account"},
          Case{14, L"Keywarden\\Integration\\Carefx\\Fusionfx"},
          Case{15, L"Keywarden\\Integration\\TerminalServices\\ServerSPI"},
          Case{16, L"VESKAccess\\DSPList"}})
        EXPECT_EQ(root + L"\\" + c.path, GetCatalogueKeyPath(c.id)) << c.id;
    // An id past the table, 19, or a negative id, -1, gives an empty path rather than a key under
    // the root.
    EXPECT_EQ(L"", GetCatalogueKeyPath(19));
    EXPECT_EQ(L"", GetCatalogueKeyPath(-1));
}

TEST(DeploymentOptionsList, FiveComponents) {
    const wchar_t* names[] = {L"Keywarden", L"VESKAccess", L"Lookout", L"Tally", L"Scribe"};
    for (int32_t id = 0; id < 5; ++id) {
        const DeploymentOption& o = GetDeploymentOption(id);
        EXPECT_EQ(id, o.id);
        EXPECT_EQ(names[id], o.componentName);
        EXPECT_EQ(L"DeploymentOptions", o.settingsKey);
    }
    // An id past the five components, 7, returns the Keywarden entry.
    EXPECT_EQ(L"Keywarden", GetDeploymentOption(7).componentName);
}
