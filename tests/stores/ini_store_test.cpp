/*
 * Runs the INI configuration store (CConfigInfIni) against a real file inside a scratch
 * installation directory. The fixture creates the Data folder the store writes into. Its helpers
 * read and write that file through the Win32 private-profile calls and raw file reads, so each
 * test can compare what the store reports with what is actually on disk. The tests cover how
 * sections are named for each root, the type prefixes in stored text, exact round trips, refusal
 * of line breaks and empty lists, trace and error lines, unsupported key operations, removals,
 * refused writes, concurrent writer processes and a named mutex held by someone else.
 */
#include "common/config_test_util.h"
#include "common/log_capture.h"
#include "platform/mutex_guard.h"
#include "stores/config_ini.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace Device::Config;

namespace {

// Result the store gives when a value cannot be found. That includes an empty stored text, a
// missing file and a read that gives up waiting on the mutex. The trace test sees it printed in
// decimal as 570429445.
constexpr ConfigResult kAbsent = 0x22001005;

// An installation directory of the test's own with a Data folder.
class IniStoreTest : public ::testing::Test {
  protected:
    // The store writes under Data, so this folder must exist before any store write. Without it
    // every write is refused, as the IniStoreFailures test shows.
    void SetUp() override {
        ASSERT_TRUE(::CreateDirectoryW((dir_.Path() + L"Data").c_str(), nullptr));
    }
    std::wstring Raw(const std::wstring& section, const std::wstring& key) {
        std::wstring buffer(4096, L'\0');
        const DWORD n = ::GetPrivateProfileStringW(section.c_str(), key.c_str(), L"<none>",
                                                   buffer.data(), 4096, store_.FilePath().c_str());
        buffer.resize(n);
        return buffer;
    }
    // Writes exact text with no type prefix and none of the store's checks, so tests can plant
    // input the store itself would never produce.
    void RawWrite(const std::wstring& section, const std::wstring& key, const wchar_t* text) {
        ASSERT_TRUE(::WritePrivateProfileStringW(section.c_str(), key.c_str(), text,
                                                 store_.FilePath().c_str()));
    }
    // Returns the raw file, up to 64 KiB, or an empty string when the file does not exist. Sharing
    // both read and write lets it open a file the store may also have open. Tests use it to check
    // the encoding and to prove that a refused write left every byte the same.
    std::string FileBytes() {
        platform::UniqueFile f(::CreateFileW(store_.FilePath().c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
        if (!f) return {};
        std::string bytes(1 << 16, '\0');
        DWORD read = 0;
        ::ReadFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
        bytes.resize(read);
        return bytes;
    }

    // Members are built in declaration order, so dir_ exists before store_ takes its path.
    configtest::ScratchDir dir_;
    CConfigInfIni store_{dir_.Path()};
};

}  // namespace

// Each section is named after its root followed by the sub key: 0 maps to HKEY_LOCAL_MACHINE, 1 to
// HKEY_CURRENT_USER and 7 to Undefined_Config_Inf_Root_Key. An empty sub key still leaves the
// trailing backslash.
TEST_F(IniStoreTest, FileAndSectionLayout) {
    EXPECT_EQ(dir_.Path() + L"Data\\ConfigData.ini", store_.FilePath());
    EXPECT_EQ(kStoreIni, store_.GetConfigInfType());
    ASSERT_EQ(kConfigOk, store_.SetIntValue(0, L"A\\B", L"I", 42));
    ASSERT_EQ(kConfigOk, store_.SetStringValue(1, L"", L"S", L"x"));
    ASSERT_EQ(kConfigOk, store_.SetBinaryValue(7, L"K", L"B", {1, 0, 255}));
    ASSERT_EQ(kConfigOk, store_.SetMultiStringValue(0, L"A\\B", L"M", {L"a", L"b"}));
    EXPECT_EQ(L"Int:42", Raw(L"HKEY_LOCAL_MACHINE\\A\\B", L"I"));
    EXPECT_EQ(L"String:x", Raw(L"HKEY_CURRENT_USER\\", L"S"));
    // Binary data is stored as decimal byte values separated by spaces. Multi-strings are joined
    // with "#*#".
    EXPECT_EQ(L"Binary:1 0 255", Raw(L"Undefined_Config_Inf_Root_Key\\K", L"B"));
    EXPECT_EQ(L"MultiString:a#*#b", Raw(L"HKEY_LOCAL_MACHINE\\A\\B", L"M"));
    // A new file starts as UTF-16 (byte order mark), so any text survives.
    const std::string bytes = FileBytes();
    ASSERT_GE(bytes.size(), 2u);
    // FF FE is the UTF-16 little-endian byte order mark.
    EXPECT_EQ("\xFF\xFE", bytes.substr(0, 2));
}

// The type prefix of the stored text decides the result. Text with no recognised prefix gives
// 0x22001007, text carrying another type's prefix gives 0x22001006, and empty or missing text
// gives kAbsent. In every failing case the caller's preset 5 is left as it was.
TEST_F(IniStoreTest, ReadsByStoredText) {
    const std::wstring section = L"HKEY_LOCAL_MACHINE\\K";
    RawWrite(section, L"Int12", L"Int:12");
    RawWrite(section, L"NoPrefix", L"abc");
    RawWrite(section, L"Empty", L"");
    RawWrite(section, L"Str", L"String:abc");
    // Parsing binary stops at the first token that is not a number, so "1 2 x 3" reads back as {1,
    // 2} rather than failing.
    RawWrite(section, L"Bin", L"Binary:1 2 x 3");
    // A trailing separator yields a trailing empty element: "a#*#" splits into "a" and "".
    RawWrite(section, L"Multi", L"MultiString:a#*#");
    struct Case {
        const wchar_t* name;
        ConfigResult intResult;
        int32_t intValue;
    };
    for (const Case& c : {Case{L"Int12", kConfigOk, 12}, Case{L"NoPrefix", 0x22001007, 5},
                          Case{L"Empty", kAbsent, 5}, Case{L"Missing", kAbsent, 5},
                          Case{L"Str", 0x22001006, 5}, Case{L"Bin", 0x22001006, 5}}) {
        int32_t v = 5;
        EXPECT_EQ(c.intResult, store_.GetIntValue(0, L"K", c.name, v)) << c.name;
        EXPECT_EQ(c.intValue, v) << c.name;
    }
    std::wstring s = L"keep";
    // Reading Int-prefixed text as a string is a type mismatch and leaves the preset "keep"
    // untouched.
    EXPECT_EQ(0x22001006u, store_.GetStringValue(0, L"K", L"Int12", s));
    EXPECT_EQ(L"keep", s);
    EXPECT_EQ(kConfigOk, store_.GetStringValue(0, L"K", L"Str", s));
    EXPECT_EQ(L"abc", s);
    ByteList b;
    EXPECT_EQ(kConfigOk, store_.GetBinaryValue(0, L"K", L"Bin", b));
    EXPECT_EQ((ByteList{1, 2}), b);
    StringList l;
    EXPECT_EQ(kConfigOk, store_.GetMultiStringValue(0, L"K", L"Multi", l));
    EXPECT_EQ((StringList{L"a", L""}), l);
    l = {L"keep"};
    EXPECT_EQ(0x22001006u, store_.GetMultiStringValue(0, L"K", L"Str", l));
    EXPECT_EQ(StringList{L"keep"}, l);
    // The bool is read from the integer form: a stored 2 reads as true, so the flag is not limited
    // to 0 and 1.
    bool flag = false;
    RawWrite(section, L"Two", L"Int:2");
    EXPECT_EQ(kConfigOk, store_.GetBoolValue(0, L"K", L"Two", flag));
    EXPECT_TRUE(flag);
}

// Every text must come back exactly as written. The cases include leading and trailing blanks, a
// tab, quotes around the whole text or part of it, '=' and ';', non-Latin characters and several
// long texts.
TEST_F(IniStoreTest, ValuesRoundTripWholeAndUnchanged) {
    const std::wstring longText(1000, L'q');
    const std::wstring wide = L"\u4e2d\u6587 \u00e9t\u00e9 \u0416";
    for (const std::wstring& text :
         {longText, wide, std::wstring(L" a "), std::wstring(L"tab\t"), std::wstring(L"\"q\""),
          std::wstring(L"\"q \""), std::wstring(L"a=b;c"), std::wstring(198, L'z'),
          std::wstring(199, L'z')}) {
        ASSERT_EQ(kConfigOk, store_.SetStringValue(1, L"S", L"V", text));
        std::wstring read;
        EXPECT_EQ(kConfigOk, store_.GetStringValue(1, L"S", L"V", read));
        EXPECT_EQ(text, read);
    }
    // Blanks at the end survive, and only such texts are quoted in the file.
    ASSERT_EQ(kConfigOk, store_.SetStringValue(1, L"S", L"V", L"end "));
    ASSERT_EQ(kConfigOk, store_.SetMultiStringValue(1, L"S", L"M", {L"a ", L" "}));
    StringList list;
    EXPECT_EQ(kConfigOk, store_.GetMultiStringValue(1, L"S", L"M", list));
    EXPECT_EQ((StringList{L"a ", L" "}), list);
    ASSERT_EQ(kConfigOk, store_.SetIntValue(1, L"S", L"I", -7));
    int32_t i = 0;
    EXPECT_EQ(kConfigOk, store_.GetIntValue(1, L"S", L"I", i));
    EXPECT_EQ(-7, i);
    // 0xFFFFFFFF is the largest unsigned value, and it must round-trip through the text form
    // intact.
    ASSERT_EQ(kConfigOk, store_.SetULongValue(1, L"S", L"U", 0xFFFFFFFFu));
    uint32_t u = 0;
    EXPECT_EQ(kConfigOk, store_.GetULongValue(1, L"S", L"U", u));
    EXPECT_EQ(0xFFFFFFFFu, u);
    // 600 bytes of value 200 become a stored text of about 2400 characters, since each byte takes
    // "200" plus a space.
    const ByteList bytes(600, 200);
    ASSERT_EQ(kConfigOk, store_.SetBinaryValue(1, L"S", L"B", bytes));
    ByteList readBytes;
    EXPECT_EQ(kConfigOk, store_.GetBinaryValue(1, L"S", L"B", readBytes));
    EXPECT_EQ(bytes, readBytes);
}

// Line breaks in the value, the sub key or the value name are all refused with 0x22001002 before
// anything is written. The earlier value stays, and neither the injected "Evil" key nor the list
// key "M" appears in the file.
TEST_F(IniStoreTest, LineBreaksAreRefusedAndCannotInjectEntries) {
    ASSERT_EQ(kConfigOk, store_.SetStringValue(0, L"K", L"V", L"before"));
    EXPECT_EQ(0x22001002u,
              store_.SetStringValue(0, L"K", L"V", L"x\r\n[HKEY_LOCAL_MACHINE\\K]\r\nEvil=Int:1"));
    EXPECT_EQ(0x22001002u, store_.SetMultiStringValue(0, L"K", L"M", {L"a\nb"}));
    EXPECT_EQ(0x22001002u, store_.SetIntValue(0, L"K\nX", L"V", 1));
    EXPECT_EQ(0x22001002u, store_.SetIntValue(0, L"K", L"V\r", 1));
    std::wstring s;
    EXPECT_EQ(kConfigOk, store_.GetStringValue(0, L"K", L"V", s));
    EXPECT_EQ(L"before", s);
    EXPECT_EQ(L"<none>", Raw(L"HKEY_LOCAL_MACHINE\\K", L"Evil"));
    EXPECT_EQ(L"<none>", Raw(L"HKEY_LOCAL_MACHINE\\K", L"M"));
}

// A failed read logs exactly one trace line, tagged with the method's qualified name. The line
// carries the inputs, the caller's preset output (41) and the result in decimal.
TEST_F(IniStoreTest, TraceLinesCarryThePresetAndTheCode) {
    testutil::LogCapture log;
    int32_t v = 41;
    EXPECT_EQ(kAbsent, store_.GetIntValue(0, L"K", L"Missing", v));
    EXPECT_EQ(41, v);
    const auto lines = log.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"Device::Config::CConfigInfIni::GetIntValue", lines[0].tag);
    EXPECT_EQ(
        L"Root Key = HKEY_LOCAL_MACHINE, Sub Key = K, Values Name = Missing, Value = 41, "
        L"Error Code = 570429445",
        lines[0].message);
    EXPECT_EQ(3u, lines[0].levelWord);
    EXPECT_EQ(1, lines[0].component);
}

// An empty ByteList or StringList is refused with 0x22001003, and the file bytes are compared
// before and after. Each call logs two lines, so there are four in total; the error line has level
// word 0x81300001, while a trace line has 3.
TEST_F(IniStoreTest, EmptyBytesAndListsAreRefusedWithoutTouchingTheFile) {
    ASSERT_EQ(kConfigOk, store_.SetIntValue(0, L"K", L"Other", 1));
    const std::string before = FileBytes();
    testutil::LogCapture log;
    EXPECT_EQ(0x22001003u, store_.SetBinaryValue(0, L"K", L"B", {}));
    EXPECT_EQ(0x22001003u, store_.SetMultiStringValue(0, L"K", L"M", {}));
    EXPECT_EQ(before, FileBytes());
    const auto lines = log.Lines();
    ASSERT_EQ(4u, lines.size());
    // The trace line comes first, then the error line.
    EXPECT_EQ(L"Root Key = HKEY_LOCAL_MACHINE, Sub Key = K, Values Name = B", lines[0].message);
    EXPECT_EQ(
        L"The value string list is empty, Root Key = HKEY_LOCAL_MACHINE, Sub Key = K, "
        L"Value Name = B",
        lines[1].message);
    EXPECT_EQ(0x81300001u, lines[1].levelWord);
    EXPECT_EQ(L"Device::Config::CConfigInfIni::SetMultiStringValue", lines[3].tag);
}

// Key-level operations are not supported by this store. IsSubKeyExisted answers false, the list
// calls return 0x22001002 and leave the caller's list alone, and CreateSubKey fails the same way.
// Each of the four calls logs one "Not supported" line at the error level.
TEST_F(IniStoreTest, UnsupportedOperationsAnswerAndLog) {
    RawWrite(L"HKEY_LOCAL_MACHINE\\K", L"V", L"Int:1");
    testutil::LogCapture log;
    EXPECT_FALSE(store_.IsSubKeyExisted(0, L"K"));  // even for a section that is there
    StringList names = {L"untouched"};
    EXPECT_EQ(0x22001002u, store_.GetSubKeyList(0, L"K", names));
    EXPECT_EQ(0x22001002u, store_.GetSubValueNameList(0, L"K", names));
    EXPECT_EQ(StringList{L"untouched"}, names);
    EXPECT_EQ(0x22001002u, store_.CreateSubKey(1, L"K", L"New"));
    const auto lines = log.Lines();
    ASSERT_EQ(4u, lines.size());
    for (const auto& l : lines) EXPECT_EQ(0x81300001u, l.levelWord);
    EXPECT_EQ(L"Not supported, Root Key = HKEY_LOCAL_MACHINE, Sub Key = K", lines[0].message);
    EXPECT_EQ(L"Device::Config::CConfigInfIni::GetSubValueNameList", lines[2].tag);
    EXPECT_EQ(L"Not supported, Root Key = HKEY_CURRENT_USER, Sub Key = K, Key To Create = New",
              lines[3].message);
}

// RemoveSubKey drops only the section it names: X\Y\Z stays even though its name begins with X\Y.
// RemoveValue drops one key, and removing an absent key still returns success.
TEST_F(IniStoreTest, RemovalsTouchOnlyWhatTheyName) {
    RawWrite(L"HKEY_LOCAL_MACHINE\\X\\Y", L"V", L"Int:1");
    RawWrite(L"HKEY_LOCAL_MACHINE\\X\\Y\\Z", L"V", L"Int:2");
    RawWrite(L"HKEY_LOCAL_MACHINE\\X", L"A", L"Int:3");
    RawWrite(L"HKEY_LOCAL_MACHINE\\X", L"B", L"Int:4");
    testutil::LogCapture log;
    EXPECT_EQ(kConfigOk, store_.RemoveSubKey(0, L"X", L"Y"));
    EXPECT_EQ(L"<none>", Raw(L"HKEY_LOCAL_MACHINE\\X\\Y", L"V"));
    EXPECT_EQ(L"Int:2", Raw(L"HKEY_LOCAL_MACHINE\\X\\Y\\Z", L"V"));
    EXPECT_EQ(kConfigOk, store_.RemoveValue(0, L"X", L"A"));
    EXPECT_EQ(L"<none>", Raw(L"HKEY_LOCAL_MACHINE\\X", L"A"));
    EXPECT_EQ(L"Int:4", Raw(L"HKEY_LOCAL_MACHINE\\X", L"B"));
    EXPECT_EQ(kConfigOk, store_.RemoveValue(0, L"X", L"NotThere"));
    EXPECT_TRUE(log.Contains(L"Device::Config::CConfigInfIni::RemoveSubKey",
                             L"Root Key = HKEY_LOCAL_MACHINE, Sub Key = X, Keys To Remove = Y"));
    EXPECT_TRUE(log.Contains(L"Device::Config::CConfigInfIni::RemoveValue",
                             L"Root Key = HKEY_LOCAL_MACHINE, Sub Key = X, Values To Remove = A"));
}

// This scratch directory has no Data folder, so every write returns 0x22001002. A read returns
// kAbsent and keeps its preset, and the store does not create the folder.
TEST(IniStoreFailures, RefusedWritesAreReported) {
    configtest::ScratchDir dir;  // no Data folder: the platform refuses every write
    CConfigInfIni store(dir.Path());
    EXPECT_EQ(0x22001002u, store.SetIntValue(0, L"K", L"V", 1));
    EXPECT_EQ(0x22001002u, store.SetStringValue(0, L"K", L"V", L"x"));
    EXPECT_EQ(0x22001002u, store.SetBinaryValue(0, L"K", L"V", {1}));
    EXPECT_EQ(0x22001002u, store.SetMultiStringValue(0, L"K", L"V", {L"a"}));
    int32_t v = 3;
    EXPECT_EQ(kAbsent, store.GetIntValue(0, L"K", L"V", v));  // missing file
    EXPECT_EQ(3, v);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW((dir.Path() + L"Data").c_str()));
}

// Run only inside a child: writes its share of keys into the shared file.
TEST(ChildProcess, DISABLED_IniWriter) {
    // The parent test passes both variables. Because this test is disabled, it runs only when a
    // child process is started with a filter naming it.
    const std::wstring installDir = configtest::Env(L"ZOZAD_TEST_INSTALL_DIR");
    const std::wstring index = configtest::Env(L"ZOZAD_TEST_WRITER");
    ASSERT_FALSE(installDir.empty());
    ASSERT_FALSE(index.empty());
    CConfigInfIni store(installDir);
    // Key names of the form w<index>_<i> are unique to each writer. A write that one process loses
    // to another therefore shows up as a missing key, not as a changed value.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(kConfigOk,
                  store.SetIntValue(0, L"Shared", L"w" + index + L"_" + std::to_wstring(i), i));
}

// Four child processes each write 40 keys into the same file at the same time. Afterwards all 160
// must be readable with their own values, so any key dropped by a competing write is counted as
// missing.
TEST(IniStoreConcurrency, FourProcessesWritingAtOnceLoseNothing) {
    configtest::ScratchDir dir;
    ASSERT_TRUE(::CreateDirectoryW((dir.Path() + L"Data").c_str(), nullptr));
    std::vector<std::unique_ptr<configtest::ChildProcess>> writers;
    for (int w = 0; w < 4; ++w)
        writers.push_back(std::make_unique<configtest::ChildProcess>(
            dir.Path(), L"writer" + std::to_wstring(w) + L".exe",
            L"ChildProcess.DISABLED_IniWriter",
            configtest::EnvList{{L"ZOZAD_TEST_INSTALL_DIR", dir.Path()},
                                {L"ZOZAD_TEST_WRITER", std::to_wstring(w)}}));
    // Writers are waited for in turn. Exit code 0 means every assertion inside that child passed.
    for (auto& w : writers) {
        ASSERT_TRUE(w->Started());
        EXPECT_EQ(0u, w->Wait());
    }
    CConfigInfIni store(dir.Path());
    int missing = 0;
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 40; ++i) {
            int32_t v = -1;
            if (store.GetIntValue(0, L"Shared",
                                  L"w" + std::to_wstring(w) + L"_" + std::to_wstring(i),
                                  v) != kConfigOk ||
                v != i)
                ++missing;
        }
    EXPECT_EQ(0, missing);
}

// Whoever holds the file's mutex (any process can create the name first)
// delays an operation by at most the bound; then it fails with its error
// result and leaves the file alone.
TEST_F(IniStoreTest, HeldMutexFailsOperationsAfterTheBound) {
    // Seeds the value 1 so the test can later show that the timed-out write did not change it.
    ASSERT_EQ(kConfigOk, store_.SetIntValue(0, L"K", L"I", 1));
    std::atomic<bool> held{false}, release{false};
    // The mutex is held from another thread because a Windows mutex is reentrant for the thread
    // that owns it, so the test thread itself would not be blocked. Opening it by kIniMutexName
    // reaches the same mutex the store uses.
    std::thread holder([&] {
        platform::UniqueHandle m(::CreateMutexW(nullptr, FALSE, kIniMutexName));
        const platform::MutexGuard hold(m.get());
        held = true;
        while (!release) ::Sleep(10);
    });
    while (!held) ::Sleep(10);
    const auto start = std::chrono::steady_clock::now();
    // Both operations wait out the bound and then fail: the write returns kConfigWriteFailed and
    // the read returns kAbsent with v unchanged.
    EXPECT_EQ(kConfigWriteFailed, store_.SetIntValue(0, L"K", L"I", 2));
    int32_t v = 0;
    EXPECT_EQ(kAbsent, store_.GetIntValue(0, L"K", L"I", v));
    const auto waited = std::chrono::steady_clock::now() - start;
    release = true;
    holder.join();
    // Two timed-out waits in a row take at least 2 × kIniMutexWaitMs. The 200 ms margin below and
    // the 10 s margin above allow for timer slack.
    EXPECT_GE(waited, std::chrono::milliseconds(2 * kIniMutexWaitMs - 200));
    EXPECT_LT(waited, std::chrono::milliseconds(2 * kIniMutexWaitMs + 10000));
    // With the mutex released, the value is still 1, which confirms that the timed-out write left
    // the file alone.
    EXPECT_EQ(kConfigOk, store_.GetIntValue(0, L"K", L"I", v));
    EXPECT_EQ(1, v);
}
