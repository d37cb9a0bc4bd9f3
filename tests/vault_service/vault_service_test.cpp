// The service's logic run inside the test process on the real pipe name, with
// a journaled store standing in for the machine registry (the registry itself
// is covered by the tests that run VESKAccess.exe).
#include "vault_service/vault_service.h"
#include "vault_service/journal_access.h"

#include "common/child_process.h"
#include "common/config_test_util.h"
#include "common/fake_vault.h"
#include "common/file_faults.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "common/trusted_server.h"
#include "core/vault_results.h"
#include "core/write_log.h"
#include "platform/token_user.h"
#include "round_trip.h"
#include "vesk/config_file.h"
#include "vesk/utils_api.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <thread>

namespace {

using namespace Device::Config;
using testutil::Wire;
using veskaccess::CVaultService;
using veskaccess::CVaultStore;

const std::wstring kRoot = L"SOFTWARE\\Halvern\\Pellmark";
const std::wstring kKey = kRoot + L"\\UnitTest";

class InProcessVault : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_ = std::make_unique<CVaultStore>(0, dir_.path() + L"machine.jnl");
        ASSERT_TRUE(machine_->Open());
        StartService();
    }
    void TearDown() override {
        if (service_) service_->Stop();
    }
    void StartService(uint32_t ioTimeoutMs = 5000, const std::wstring& configRoot = kRoot) {
        veskaccess::VaultServiceOptions o;
        o.pipe.pipeName = kVeskRequestPipeName;
        o.pipe.workers = 8;
        o.pipe.ioTimeoutMs = ioTimeoutMs;
        o.dataDirectory = dir_.path() + L"Data";
        o.legacyDataDirectory = legacy_;
        o.configRoot = configRoot;
        service_ = std::make_unique<CVaultService>(o, *machine_);
        ASSERT_TRUE(service_->Start()) << "the request pipe is taken; is a vault service running?";
    }
    void RestartService(uint32_t ioTimeoutMs = 5000, const std::wstring& configRoot = kRoot) {
        service_->Stop();
        service_.reset();
        StartService(ioTimeoutMs, configRoot);
    }
    // The service runs in this process, which the library is to talk to.
    testutil::TrustServerProcess trust_{::GetCurrentProcessId()};
    testutil::TempDir dir_;
    std::wstring legacy_;
    std::unique_ptr<CVaultStore> machine_;
    std::unique_ptr<CVaultService> service_;
};

TEST_F(InProcessVault, EveryOperationRoundTripsForEachKind) {
    for (int32_t kind : {0, 1, 2}) testutil::RoundTripEveryOperation(kind, kKey);
}

TEST_F(InProcessVault, StoreLogsItsOutcomes) {
    testutil::LogCapture log;
    CConfigInfFile store(1);
    ASSERT_EQ(store.SetIntValue(0, L"K", L"V", 7), kConfigOk);
    ASSERT_EQ(store.CreateSubKey(0, L"K", L"a"), kConfigOk);
    ASSERT_EQ(store.CreateSubKey(0, L"K", L"b"), kConfigOk);
    int32_t v = 0;
    EXPECT_EQ(store.GetIntValue(0, L"K", L"V", v), kConfigOk);
    EXPECT_EQ(v, 7);
    v = 5;
    EXPECT_NE(store.GetIntValue(1, L"K", L"V", v), kConfigOk);
    EXPECT_EQ(v, 5);
    StringList names;
    EXPECT_EQ(store.GetSubKeyList(0, L"K", names), kConfigOk);
    const std::wstring tag = L"Device::Config::CConfigInfFile::";
    EXPECT_EQ(log.Messages(tag + L"GetIntValue"),
              (std::vector<std::wstring>{
                  L"Root Key = HKEY_LOCAL_MACHINE, Sub Key = K, Value Name = V, Get Result = 0, "
                  L"Returned Value = 7",
                  L"Root Key = HKEY_CURRENT_USER, Sub Key = K, Value Name = V, Get Result = "
                  L"570429446, Returned Value = 0"}));
    EXPECT_TRUE(log.Contains(tag + L"GetSubKeyList",
                             L"Root Key = HKEY_LOCAL_MACHINE, Sub Key = K, Sub Key List = a;b;, "
                             L"Get Result = 0"));
    EXPECT_TRUE(log.Contains(tag + L"SetIntValue",
                             L"Root Key = HKEY_LOCAL_MACHINE, Sub Key = K, Value Name = V, Set "
                             L"Result = 0"));
}

TEST_F(InProcessVault, ServiceStoresSurviveARestart) {
    CConfigInfFile one(1), two(2);
    ASSERT_EQ(one.SetStringValue(1, L"Persist", L"V", L"kind one"), kConfigOk);
    ASSERT_EQ(two.SetStringValue(1, L"Persist", L"V", L"kind two"), kConfigOk);
    RestartService();
    std::wstring a, b;
    EXPECT_EQ(one.GetStringValue(1, L"Persist", L"V", a), kConfigOk);
    EXPECT_EQ(two.GetStringValue(1, L"Persist", L"V", b), kConfigOk);
    EXPECT_EQ(a, L"kind one");
    EXPECT_EQ(b, L"kind two");  // the two kinds are separate stores
}

TEST_F(InProcessVault, JournalsAnEarlierVersionLeftAreMovedNothingLost) {
    service_->Stop();
    service_.reset();
    legacy_ = dir_.path() + L"OldData\\";
    ASSERT_TRUE(::CreateDirectoryW(legacy_.c_str(), nullptr));
    for (int32_t kind : {1, 2}) {
        // As before the upgrade: no journal in the new place yet.
        ::DeleteFileW((dir_.path() + L"Data\\VESKStore" + std::to_wstring(kind) + L".jnl").c_str());
        CVaultStore old(kind, legacy_ + L"VESKStore" + std::to_wstring(kind) + L".jnl");
        ASSERT_TRUE(old.Open());
        ASSERT_EQ(old.SetIntValue(0, L"Old", L"Kind", kind), kConfigOk);
    }
    StartService();
    for (int32_t kind : {1, 2}) {
        CConfigInfFile store(kind);
        int32_t v = 0;
        EXPECT_EQ(store.GetIntValue(0, L"Old", L"Kind", v), kConfigOk) << kind;
        EXPECT_EQ(v, kind);
        const std::wstring name = L"VESKStore" + std::to_wstring(kind) + L".jnl";
        EXPECT_EQ(::GetFileAttributesW((legacy_ + name).c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(::GetFileAttributesW((dir_.path() + L"Data\\" + name).c_str()),
                  INVALID_FILE_ATTRIBUTES);
    }
    RestartService();  // nothing left to move; the moved journals stay in use
    CConfigInfFile store(2);
    int32_t v = 0;
    EXPECT_EQ(store.GetIntValue(0, L"Old", L"Kind", v), kConfigOk);
}

TEST_F(InProcessVault, MachineRequestsOutsideTheConfigurationRootAreRefused) {
    testutil::LogCapture log;
    CConfigInfFile redirect(0);
    const struct {
        int32_t root;
        std::wstring key;
    } refused[] = {
        {0, L"SOFTWARE\\Other"},
        {0, L"SOFTWARE\\Halvern"},
        {0, L"SOFTWARE\\Halvern\\PellmarkX"},
        {0, L""},
        {0, L"SOFTWARE\\Halvern\\\\Pellmark"},
        {0, L"\\SOFTWARE\\Halvern\\Pellmark"},
        {1, kKey},  // kind 0 is the machine root only
        {5, kKey},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(static_cast<int32_t>(redirect.SetIntValue(c.root, c.key, L"V", 1)),
                  c.root == 0 ? veskaccess::kResultOutsideRoot : veskaccess::kResultUnknownStore)
            << std::string(c.key.begin(), c.key.end());
    }
    // Removing the root itself is refused too; below it is fine, in any case.
    EXPECT_EQ(static_cast<int32_t>(redirect.RemoveSubKey(0, L"SOFTWARE\\Halvern", L"Pellmark")),
              veskaccess::kResultOutsideRoot);
    EXPECT_EQ(redirect.SetIntValue(0, L"software\\HALVERN\\pellmark\\X", L"V", 1), kConfigOk);
    StringList keys;
    ASSERT_EQ(machine_->GetSubKeyList(0, L"", keys), kConfigOk);
    EXPECT_EQ(keys, StringList{L"software"});  // nothing else was written
    EXPECT_FALSE(log.Messages(L"CRequestHandler::Handle").empty());
}

TEST_F(InProcessVault, UnknownAndMalformedRequestsGetANonZeroAcknowledgement) {
    CNamedPipeClient client;
    const struct {
        int32_t id;
        std::vector<uint8_t> body;
        int32_t expected;
    } cases[] = {
        {1149, Wire().i32(0).bytes,
         veskaccess::kResultUnknownRequest},  // known id, no config request
        {5000, Wire().i32(0).bytes, veskaccess::kResultUnknownRequest},  // id outside the catalogue
        {1159, Wire().i32(0).wstr(kKey).bytes, veskaccess::kResultMalformedRequest},  // cut short
        {1159, {}, veskaccess::kResultMalformedRequest},
        {1159, Wire().i32(0).wstr(kKey).wstr(L"V").i32(1).i32(3).bytes,
         veskaccess::kResultUnknownStore},
    };
    for (const auto& c : cases) {
        auto request = testutil::RawReply(c.id, c.body);
        auto reply = client.Require(*request);
        ASSERT_TRUE(reply) << c.id;
        EXPECT_EQ(reply->GetMessageId(), 1006) << c.id;
        EXPECT_EQ(CNamedPipeClient::LeadingResult(reply.get()), c.expected) << c.id;
    }
}

// Raw client ends, for clients that break the protocol.
platform::UniqueFile Connect() {
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 50 && h == INVALID_HANDLE_VALUE; ++i) {
        h = ::CreateFileW(kVeskRequestPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) ::WaitNamedPipeW(kVeskRequestPipeName, 100);
    }
    return platform::UniqueFile(h);
}
bool Send(HANDLE h, const std::vector<uint8_t>& bytes) {
    DWORD n = 0;
    return ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) != 0;
}
std::vector<uint8_t> Header(int32_t id, int32_t length, bool goodChecksum) {
    vesk::VESKMsgHeader h;
    h.MessageId = id;
    h.BodyLength = length;
    h.Checksum = static_cast<int32_t>(vesk::HeaderChecksum(h)) + (goodChecksum ? 0 : 1);
    uint8_t out[vesk::kHeaderBytes];
    vesk::EncodeHeader(h, out);
    return std::vector<uint8_t>(out, out + sizeof out);
}

// Raw connections that break the protocol in different ways, each while
// ordinary clients keep being served.
TEST_F(InProcessVault, BadClientsAreDroppedWithoutDisturbingOthers) {
    RestartService(/*ioTimeoutMs=*/800);
    CConfigInfFile store(1);
    // The service closes its end: a read then fails instead of waiting.
    auto closedByService = [](HANDLE h) {
        uint8_t b[64];
        DWORD n = 0;
        return !::ReadFile(h, b, sizeof b, &n, nullptr);
    };

    auto silent = Connect();
    auto badChecksum = Connect();
    auto hugeLength = Connect();
    auto cutOff = Connect();
    ASSERT_TRUE(silent && badChecksum && hugeLength && cutOff);
    ASSERT_TRUE(Send(badChecksum.get(), Header(1159, 0, false)));
    ASSERT_TRUE(Send(hugeLength.get(), Header(1159, 0x7FFFFFF0, true)));
    auto cut = Header(1159, 40, true);
    cut.insert(cut.end(), 10, 0);
    ASSERT_TRUE(Send(cutOff.get(), cut));

    // Others are served while the bad ones hold their connections.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(store.SetIntValue(0, L"K", L"V", i), kConfigOk);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(closedByService(badChecksum.get()));
    EXPECT_TRUE(closedByService(hugeLength.get()));
    EXPECT_TRUE(closedByService(cutOff.get()));
    EXPECT_TRUE(closedByService(silent.get()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    int32_t v = -1;
    EXPECT_EQ(store.GetIntValue(0, L"K", L"V", v), kConfigOk);
    EXPECT_EQ(v, 4);
}

// Clients that connect and send nothing, or part of a header, hold their
// connections for the whole request deadline; a new client is served meanwhile.
TEST_F(InProcessVault, IdleAndStalledClientsDoNotKeepOthersWaiting) {
    std::vector<platform::UniqueFile> held;
    for (int i = 0; i < 64 + 16; ++i) {
        held.push_back(Connect());
        ASSERT_TRUE(held.back()) << i;
        if (i >= 64) {
            const auto partial = Header(1159, 40, true);
            ASSERT_TRUE(Send(held.back().get(), {partial.begin(), partial.begin() + 10}));
        }
    }
    CConfigInfFile store(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(store.SetIntValue(1, L"K", L"V", 7), kConfigOk);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    int32_t v = 0;
    EXPECT_EQ(store.GetIntValue(1, L"K", L"V", v), kConfigOk);
    EXPECT_EQ(v, 7);
}

TEST_F(InProcessVault, OversizedRequestsAreRefusedAndTheServiceCarriesOn) {
    CConfigInfFile store(1);
    std::wstring deep = L"D";
    for (int i = 1; i < 20000; ++i) deep += L"\\D";
    const struct {
        const char* what;
        ConfigResult result;
        int32_t expected;
    } cases[] = {
        {"20,000 levels", store.SetIntValue(1, deep, L"V", 1), vesk::kVaultKeyTooDeep},
        {"delete below 20,000 levels", store.RemoveSubKey(1, deep, L"X"), vesk::kVaultKeyTooDeep},
        {"300-character key name", store.CreateSubKey(1, L"K", std::wstring(300, L'k')),
         vesk::kVaultKeyNameTooLong},
        {"20,000-character value name", store.SetIntValue(1, L"K", std::wstring(20000, L'v'), 1),
         vesk::kVaultValueNameTooLong},
        {"data over 1 MiB", store.SetBinaryValue(1, L"K", L"B", ByteList((1u << 20) + 1, 1)),
         vesk::kVaultValueTooLarge},
        {"16,385 list elements", store.SetMultiStringValue(1, L"K", L"M", StringList(16385, L"e")),
         vesk::kVaultListTooLong},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<int32_t>(c.result), c.expected) << c.what;
    ASSERT_EQ(store.SetIntValue(1, L"K", L"V", 5), kConfigOk);
    RestartService();
    int32_t v = 0;
    EXPECT_EQ(store.GetIntValue(1, L"K", L"V", v), kConfigOk);
    EXPECT_EQ(v, 5);
    EXPECT_FALSE(store.IsSubKeyExisted(1, L"D"));
}

// Memory running out while one connection is served (here: as it begins)
// ends that connection only. The client, whose connection was closed before
// any reply, opens another one and is answered there.
std::atomic<int> g_faults{0};
void FailOnce() {
    if (g_faults.fetch_add(1) == 0) throw std::bad_alloc();
}

TEST_F(InProcessVault, AllocationFailureWhileServingEndsOnlyThatConnection) {
    testutil::LogCapture log;
    g_faults = 0;
    zozad::ScopedSeam seam(veskaccess::CVaultPipeServer::ConnectionFaultSeam(), &FailOnce);
    CNamedPipeClient client;
    auto request = testutil::RawReply(1159, Wire().i32(0).wstr(kKey).bytes);
    auto answered = client.Require(*request);
    ASSERT_TRUE(answered);
    EXPECT_EQ(CNamedPipeClient::LeadingResult(answered.get()), veskaccess::kResultMalformedRequest);
    EXPECT_EQ(g_faults.load(), 2);  // the dropped connection and the one that answered
    auto again = testutil::RawReply(1149, Wire().i32(0).bytes);
    auto reply = client.Require(*again);
    ASSERT_TRUE(reply);
    EXPECT_EQ(CNamedPipeClient::LeadingResult(reply.get()), veskaccess::kResultUnknownRequest);
    EXPECT_TRUE(log.Contains(L"CVaultPipeServer::Work", L"Dropped a client: out of memory."));
}

TEST_F(InProcessVault, NamesFromTheWireCannotForgeLogLines) {
    testutil::LogCapture log;
    CConfigInfFile store(1);
    ASSERT_EQ(store.SetIntValue(1, L"K\r\nForged", L"V\n2026 fake line", 1), kConfigOk);
    // Refused requests are logged with what they named, too.
    CConfigInfFile machine(0);
    EXPECT_EQ(static_cast<int32_t>(machine.SetIntValue(0, L"SOFTWARE\r\nRefused", L"V", 1)),
              veskaccess::kResultOutsideRoot);
    bool seen = false, refusal = false;
    for (const auto& line : log.Lines()) {
        // The service's lines (the client library logs its caller's own names).
        if (line.tag.rfind(L"CRequestHandler", 0) != 0 && line.tag.rfind(L"CVault", 0) != 0)
            continue;
        EXPECT_EQ(line.message.find_first_of(L"\r\n"), std::wstring::npos);
        seen |=
            line.message.find(L"Key K\\r\\nForged, Name V\\n2026 fake line") != std::wstring::npos;
        refusal |= line.message.rfind(L"Refused request", 0) == 0 &&
                   line.message.find(L"key SOFTWARE\\r\\nRefused:") != std::wstring::npos;
    }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(refusal);
}

// Whoever could replace the service's program, or plant a library in its
// folder, would run as the service: it does not start then (Wine keeps no
// file DACLs, so the DACL the check reads comes through the seam).
namespace {
std::wstring g_programDacl;
DWORD PresentedProgramSecurity(const wchar_t*, PSECURITY_DESCRIPTOR* descriptor) {
    return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
               g_programDacl.c_str(), SDDL_REVISION_1, descriptor, nullptr)
               ? ERROR_SUCCESS
               : ::GetLastError();
}
}  // namespace

TEST_F(InProcessVault, ServiceDoesNotStartFromAFolderOthersCanWrite) {
    service_->Stop();
    service_.reset();
    const veskaccess::JournalFolderCalls calls = {
        veskaccess::DefaultJournalFolderCalls().createDirectory, &PresentedProgramSecurity};
    zozad::ScopedSeam seam(veskaccess::JournalFolderCallsSeam(), &calls);
    veskaccess::VaultServiceOptions o;
    o.pipe.pipeName = kVeskRequestPipeName;
    o.dataDirectory = dir_.path() + L"Data";
    o.configRoot = kRoot;
    o.programPath = dir_.path() + L"Program\\VESKAccess.exe";
    g_programDacl = L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;BU)";  // Users may modify
    testutil::LogCapture log;
    {
        CVaultService refused(o, *machine_);
        EXPECT_FALSE(refused.Start());
    }
    const auto lines = log.Messages(L"CVaultService::Start");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], L"The vault service does not start: " + dir_.path() +
                            L"Program\\ is not safe, it may be written by S-1-5-32-545.");
    // Read and execute for Users is as it should be.
    g_programDacl = L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";
    CVaultService accepted(o, *machine_);
    EXPECT_TRUE(accepted.Start());
    accepted.Stop();
}

// The second process of the flood test: holds up to 600 connections to the
// service without saying a word, opening them again as the service closes
// them, until told to stop (30 s at most).
TEST(PipeFlood, DISABLED_HoldSilentConnections) {
    const platform::UniqueHandle ready(
        ::OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\ZozadFloodReady"));
    const platform::UniqueHandle stop(::OpenEventW(SYNCHRONIZE, FALSE, L"Local\\ZozadFloodStop"));
    ASSERT_TRUE(ready && stop);
    std::vector<platform::UniqueFile> held(600);
    int opened = 0;
    const ULONGLONG end = ::GetTickCount64() + 30000;
    const ULONGLONG flooding = ::GetTickCount64() + 5000;
    while (::GetTickCount64() < end) {
        for (auto& h : held) {
            DWORD available = 0;
            if (h && ::PeekNamedPipe(h.get(), nullptr, 0, nullptr, &available, nullptr)) continue;
            h.reset(::CreateFileW(kVeskRequestPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
            if (h) ++opened;
        }
        // Ready once it has asked for 600 connections, or tried for 5 s.
        if (opened >= 600 || ::GetTickCount64() > flooding) ::SetEvent(ready.get());
        if (::WaitForSingleObject(stop.get(), 20) == WAIT_OBJECT_0) break;
    }
    EXPECT_GT(opened, 96);
}

// One process holding hundreds of silent connections keeps nobody else out:
// it is held to its share of connections, and another process is served.
TEST_F(InProcessVault, OneProcessFloodingThePipeKeepsNobodyElseOut) {
    // Silent connections are held a minute: without the share, the flood
    // would fill the pool for longer than any client waits.
    RestartService(60000);
    const platform::UniqueHandle ready(
        ::CreateEventW(nullptr, TRUE, FALSE, L"Local\\ZozadFloodReady"));
    const platform::UniqueHandle stop(
        ::CreateEventW(nullptr, TRUE, FALSE, L"Local\\ZozadFloodStop"));
    const testutil::ChildTestReport report;
    std::wstring cmd = L"\"" + testutil::SelfPath() + L"\" " +
                       report.Args(L"PipeFlood.DISABLED_HoldSilentConnections");
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &si, &pi));
    platform::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    ASSERT_EQ(::WaitForSingleObject(ready.get(), 30000), WAIT_OBJECT_0);

    CConfigInfFile store(2);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(store.SetIntValue(0, L"Flood", L"V", i), kConfigOk) << i;
        int32_t v = -1;
        EXPECT_EQ(store.GetIntValue(0, L"Flood", L"V", v), kConfigOk) << i;
        EXPECT_EQ(v, i);
    }
    ::SetEvent(stop.get());
    ASSERT_EQ(::WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    EXPECT_EQ(report.Problem(), "");
}

// Wine runs every process as one user, so the caller's identity comes from
// the seam here: each request is attributed to g_callerUser.
std::atomic<const wchar_t*> g_callerUser{nullptr};
std::atomic<bool> g_callerPrivileged{false};
std::atomic<DWORD> g_callerProcess{4242};
void FakeCaller(HANDLE, veskaccess::Caller& caller) {
    caller.processId = g_callerProcess.load();
    caller.image = L"C:\\Apps\\caller.exe";
    if (const wchar_t* user = g_callerUser.load()) caller.user = user;
    caller.privileged = g_callerPrivileged.load();
}
constexpr wchar_t kAlice[] = L"S-1-5-21-1000-2000-3000-1001";
constexpr wchar_t kBob[] = L"S-1-5-21-1000-2000-3000-1002";

class TwoUsers : public InProcessVault {
  protected:
    void As(const wchar_t* user, bool privileged = false, DWORD process = 4242) {
        g_callerUser = user;
        g_callerPrivileged = privileged;
        g_callerProcess = process;
    }
    zozad::ScopedSeam<veskaccess::CVaultPipeServer::CallerReader> seam_{
        veskaccess::CVaultPipeServer::CallerReaderSeam(), &FakeCaller};
};

TEST_F(TwoUsers, CurrentUserRootsOfKindsOneAndTwoAreKeptApart) {
    for (int32_t kind : {1, 2}) {
        SCOPED_TRACE(kind);
        CConfigInfFile store(kind);
        As(kAlice);
        ASSERT_EQ(store.SetStringValue(1, L"Creds", L"Secret", L"alice's"), kConfigOk);
        ASSERT_EQ(store.SetIntValue(0, L"Shared", L"V", 1),
                  kConfigOk);  // the machine root is shared

        As(kBob);
        std::wstring text;
        StringList names;
        EXPECT_EQ(store.GetStringValue(1, L"Creds", L"Secret", text), kConfigValueMissing);
        EXPECT_FALSE(store.IsSubKeyExisted(1, L"Creds"));
        EXPECT_TRUE(store.IsSubKeyExisted(1, L""));
        EXPECT_EQ(store.GetSubKeyList(1, L"", names), kConfigOk);
        EXPECT_TRUE(names.empty());
        EXPECT_EQ(store.RemoveSubKey(1, L"", L"Creds"), kConfigOk);  // nothing of Bob's to remove
        EXPECT_EQ(store.SetStringValue(1, L"Creds", L"Secret", L"bob's"), kConfigOk);
        int32_t v = 0;
        EXPECT_EQ(store.GetIntValue(0, L"Shared", L"V", v), kConfigOk);

        As(kAlice);
        EXPECT_EQ(store.GetStringValue(1, L"Creds", L"Secret", text), kConfigOk);
        EXPECT_EQ(text, L"alice's");
        EXPECT_EQ(store.GetSubKeyList(1, L"", names), kConfigOk);
        EXPECT_EQ(names, StringList{L"Creds"});
        As(kBob);
        EXPECT_EQ(store.GetStringValue(1, L"Creds", L"Secret", text), kConfigOk);
        EXPECT_EQ(text, L"bob's");
    }
    // A caller whose user cannot be learned has no current-user root.
    As(nullptr);
    CConfigInfFile store(1);
    EXPECT_EQ(static_cast<int32_t>(store.SetIntValue(1, L"K", L"V", 1)), vesk::kVaultCallerUnknown);
    EXPECT_EQ(store.SetIntValue(0, L"K", L"V", 1), kConfigOk);
}

// What an earlier version kept for everybody alike, every user receives a
// copy of on first reaching the current-user root: nobody takes it from the
// others. The originals stay, for administrators to read and remove.
TEST_F(TwoUsers, EveryUserGetsACopyOfTheEntriesFromBeforeThePartitioning) {
    service_->Stop();
    service_.reset();
    {
        CVaultStore old(1, dir_.path() + L"Data\\VESKStore1.jnl");
        ASSERT_TRUE(old.Open());
        ASSERT_EQ(old.SetStringValue(1, L"Creds", L"Secret", L"kept"), kConfigOk);
        ASSERT_EQ(old.SetIntValue(1, L"", L"TopValue", 3), kConfigOk);
        ASSERT_EQ(old.SetIntValue(0, L"Machine", L"V", 4), kConfigOk);
    }
    StartService();
    CConfigInfFile store(1);
    std::wstring text;
    int32_t v = 0;
    As(kAlice);
    EXPECT_TRUE(store.IsSubKeyExisted(1, L"Creds"));  // even an existence test finds the copy
    EXPECT_EQ(store.SetStringValue(1, L"Creds", L"Secret", L"alice's"), kConfigOk);
    As(kBob);
    EXPECT_EQ(store.GetStringValue(1, L"Creds", L"Secret", text), kConfigOk);
    EXPECT_EQ(text, L"kept");
    EXPECT_EQ(store.GetIntValue(1, L"", L"TopValue", v), kConfigOk);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(store.RemoveSubKey(1, L"", L"Creds"), kConfigOk);
    EXPECT_EQ(store.GetIntValue(0, L"Machine", L"V", v), kConfigOk);

    // Each copy is made once: after a restart nobody's changes are undone.
    RestartService();
    EXPECT_FALSE(store.IsSubKeyExisted(1, L"Creds"));
    As(kAlice);
    EXPECT_EQ(store.GetStringValue(1, L"Creds", L"Secret", text), kConfigOk);
    EXPECT_EQ(text, L"alice's");

    // The originals: not for ordinary users, read-only for administrators,
    // and removable by them.
    constexpr int32_t kLegacy = veskaccess::kLegacyUserRoot;
    StringList names;
    EXPECT_EQ(static_cast<int32_t>(store.GetSubKeyList(kLegacy, L"", names)),
              vesk::kVaultNotAuthorized);
    EXPECT_EQ(static_cast<int32_t>(store.RemoveSubKey(kLegacy, L"", L"Creds")),
              vesk::kVaultNotAuthorized);
    As(kBob, true);
    EXPECT_EQ(static_cast<int32_t>(store.SetStringValue(kLegacy, L"Creds", L"Secret", L"x")),
              vesk::kVaultNotAuthorized);
    ASSERT_EQ(store.GetSubKeyList(kLegacy, L"", names), kConfigOk);
    EXPECT_EQ(names, StringList{L"Creds"});
    EXPECT_EQ(store.GetStringValue(kLegacy, L"Creds", L"Secret", text), kConfigOk);
    EXPECT_EQ(text, L"kept");
    EXPECT_EQ(store.RemoveSubKey(kLegacy, L"", L"Creds"), kConfigOk);
    EXPECT_EQ(store.RemoveValue(kLegacy, L"", L"TopValue"), kConfigOk);
    // A user who comes after that finds nothing to copy.
    As(L"S-1-5-21-1000-2000-3000-1003");
    EXPECT_FALSE(store.IsSubKeyExisted(1, L"Creds"));
    EXPECT_EQ(store.GetIntValue(1, L"", L"TopValue", v), kConfigValueMissing);
}

TEST_F(TwoUsers, MachineWideWritesAreAuditedWithTheirCaller) {
    testutil::LogCapture log;
    As(kAlice);
    CConfigInfFile redirect(0);
    ASSERT_EQ(redirect.SetIntValue(0, kKey, L"Audited\r\nforged", 9), kConfigOk);
    EXPECT_EQ(static_cast<int32_t>(redirect.SetIntValue(0, L"SOFTWARE\\Other", L"V", 1)),
              veskaccess::kResultOutsideRoot);
    int32_t v = 0;
    ASSERT_EQ(redirect.GetIntValue(0, kKey, L"Audited\r\nforged", v), kConfigOk);  // no audit
    EXPECT_EQ(log.Messages(L"CRequestHandler::Audit"),
              (std::vector<std::wstring>{
                  L"Machine-wide change by " + std::wstring(kAlice) +
                      L", process 4242 (C:\\Apps\\caller.exe): request 1159, key " + kKey +
                      L", name Audited\\r\\nforged, result 0x0.",
                  L"Machine-wide change by " + std::wstring(kAlice) +
                      L", process 4242 (C:\\Apps\\caller.exe): request 1159, key SOFTWARE\\Other, "
                      L"name V, result 0x22002003.",
              }));
}

// Run only inside the explorer.exe copy: idles until the parent says stop.
TEST(ChildProcess, DISABLED_IdleShell) {
    const std::wstring event = configtest::Env(L"ZOZAD_TEST_SHELL_EVENT");
    ASSERT_FALSE(event.empty());
    platform::UniqueHandle stop(::OpenEventW(SYNCHRONIZE, FALSE, event.c_str()));
    ASSERT_TRUE(stop.valid());
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(stop.get(), 120000));
}

std::wstring OwnUserSid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    const platform::UniqueHandle token(raw);
    const platform::TokenUserSid sid = platform::ReadTokenUserSid(token.get());
    return sid.sid ? platform::SidText(sid.sid.get()) : std::wstring();
}

// The agent's privileged components run as SYSTEM in a user's session and
// read and write that user's current-user values, as the library does when it
// runs under another account than the shell: an administrator's or SYSTEM's
// root 1 is the part of the user of its session's shell. An ordinary caller
// stays in its own part whoever the shell's user is, and a privileged caller
// without a shell in its session in its own.
TEST_F(TwoUsers, PrivilegedCallersReachTheCurrentUserEntriesOfTheirSessionsUser) {
    // A shell in this session, whatever Wine's own explorer.exe does.
    configtest::ScratchDir dir;
    const std::wstring eventName =
        L"Local\\ZozadVaultTestShell_" + std::to_wstring(::GetCurrentProcessId());
    const platform::UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    configtest::ChildProcess shell(dir.Path(), L"explorer.exe", L"ChildProcess.DISABLED_IdleShell",
                                   {{L"ZOZAD_TEST_SHELL_EVENT", eventName}});
    ASSERT_TRUE(shell.Started());
    const std::wstring me = OwnUserSid();  // the shell's user too: Wine has one
    ASSERT_FALSE(me.empty());
    constexpr wchar_t kSystem[] = L"S-1-5-18";
    const DWORD here = ::GetCurrentProcessId();
    for (int32_t kind : {1, 2}) {
        SCOPED_TRACE(kind);
        CConfigInfFile store(kind);
        std::wstring text;
        As(me.c_str());
        ASSERT_EQ(store.SetStringValue(1, L"Session", L"ByUser", L"user's"), kConfigOk);

        As(kSystem, true, here);
        ASSERT_EQ(store.GetStringValue(1, L"Session", L"ByUser", text), kConfigOk);
        EXPECT_EQ(text, L"user's");
        ASSERT_EQ(store.SetStringValue(1, L"Session", L"BySystem", L"system's"), kConfigOk);
        As(kBob, true, here);  // an administrator in the same session
        EXPECT_EQ(store.GetStringValue(1, L"Session", L"BySystem", text), kConfigOk);
        As(me.c_str());
        ASSERT_EQ(store.GetStringValue(1, L"Session", L"BySystem", text), kConfigOk);
        EXPECT_EQ(text, L"system's");

        As(kBob, false, here);  // ordinary: its own part, though the session is the user's
        EXPECT_EQ(store.GetStringValue(1, L"Session", L"ByUser", text), kConfigValueMissing);
        As(kSystem, true, 0);  // no session to tell: SYSTEM's own part
        EXPECT_EQ(store.GetStringValue(1, L"Session", L"ByUser", text), kConfigValueMissing);
        ASSERT_EQ(store.SetStringValue(1, L"Session", L"Own", L"system's own"), kConfigOk);
        As(me.c_str());
        EXPECT_EQ(store.GetStringValue(1, L"Session", L"Own", text), kConfigValueMissing);
    }
    ::SetEvent(stop.get());
    EXPECT_EQ(0u, shell.Wait(10000));
}

// Both of the service's stores are opened with their quota: a user who keeps
// writing reaches the end of the share, in each.
TEST_F(TwoUsers, BothStoresKeepTheirQuota) {
    As(kAlice);
    const ByteList megabyte(1u << 20, 5);
    for (int32_t kind : {1, 2}) {
        SCOPED_TRACE(kind);
        CConfigInfFile store(kind);
        ConfigResult r = kConfigOk;
        int stored = 0;
        while (stored < 20 && (r = store.SetBinaryValue(1, L"Quota", std::to_wstring(stored),
                                                        megabyte)) == kConfigOk)
            ++stored;
        EXPECT_EQ(static_cast<int32_t>(r), vesk::kVaultUserQuotaExceeded);
        EXPECT_EQ(stored, 7);  // an eighth of 64 MiB, names and overhead included
    }
}

// What privileged code trusts (machine policies, log settings, this library's
// two switches in Temp, the pipe retry budget) only administrators and SYSTEM
// change; an ordinary user's attempt is refused and audited. The rest of the
// root, the rest of Temp included (other components keep values there),
// stays writable for everyone.
TEST_F(TwoUsers, ProtectedMachineSettingsAreChangedByAdministratorsOnly) {
    const std::wstring options = kRoot + L"\\DeploymentOptions";
    const std::wstring temp = kRoot + L"\\Temp";
    const std::wstring budget = kRoot + L"\\VESKAccess\\VESKAccessDeploymentOptions";
    CConfigInfFile redirect(0);
    ASSERT_EQ(redirect.CreateSubKey(0, kRoot, L"VESKAccess"), kConfigOk);  // not protected itself
    const struct {
        const char* what;
        std::function<ConfigResult()> write;
        bool protectedSetting;
    } writes[] = {
        {"policy", [&] { return redirect.SetIntValue(0, options, L"ssoenabled", 0); }, true},
        {"log level", [&] { return redirect.SetIntValue(0, options, L"LogLevel", 0); }, true},
        {"any case",
         [&] { return redirect.SetStringValue(0, kRoot + L"\\deploymentoptions", L"n", L"x"); },
         true},
        {"below options",
         [&] { return redirect.SetBinaryValue(0, options + L"\\Below", L"b", {1}); }, true},
        {"key below options", [&] { return redirect.CreateSubKey(0, options, L"Sub"); }, true},
        {"override",
         [&] { return redirect.SetIntValue(0, temp, L"MachinePolicyOverrideEnabled", 1); }, true},
        {"override, any case",
         [&] {
             return redirect.SetIntValue(0, kRoot + L"\\TEMP", L"machinepolicyoverrideenabled", 1);
         },
         true},
        {"full registry", [&] { return redirect.SetIntValue(0, temp, L"FullRegistryEnabled", 1); },
         true},
        {"override removed",
         [&] { return redirect.RemoveValue(0, temp, L"MachinePolicyOverrideEnabled"); }, true},
        {"retry budget",
         [&] { return redirect.SetIntValue(0, budget, L"NamedPipeTimeOutSecs", 10); }, true},
        {"key holding the budget", [&] { return redirect.RemoveSubKey(0, kRoot, L"VESKAccess"); },
         true},
        {"options deleted", [&] { return redirect.RemoveSubKey(0, kRoot, L"DeploymentOptions"); },
         true},
        {"Temp deleted", [&] { return redirect.RemoveSubKey(0, kRoot, L"temp"); }, true},
        {"another value in Temp",
         [&] { return redirect.SetMultiStringValue(0, temp, L"m", {L"a"}); }, false},
        {"another value removed", [&] { return redirect.RemoveValue(0, temp, L"m"); }, false},
        {"Temp created", [&] { return redirect.CreateSubKey(0, kRoot, L"Temp"); }, false},
        {"key below Temp", [&] { return redirect.CreateSubKey(0, temp, L"Other"); }, false},
        {"switch name in a key below Temp",
         [&] { return redirect.SetIntValue(0, temp + L"\\Other", L"FullRegistryEnabled", 1); },
         false},
        {"key below Temp deleted", [&] { return redirect.RemoveSubKey(0, temp, L"Other"); }, false},
    };
    testutil::LogCapture log;
    As(kAlice);
    size_t refused = 0;
    for (const auto& w : writes) {
        SCOPED_TRACE(w.what);
        const int32_t r = static_cast<int32_t>(w.write());
        EXPECT_EQ(r, w.protectedSetting ? vesk::kVaultNotAuthorized : 0);
        refused += w.protectedSetting;
    }
    const auto audit = log.Messages(L"CRequestHandler::Audit");
    ASSERT_EQ(audit.size(), std::size(writes));
    EXPECT_EQ(static_cast<size_t>(std::count_if(audit.begin(), audit.end(),
                                                [](const std::wstring& line) {
                                                    return line.find(L"result 0x2200200e.") !=
                                                           std::wstring::npos;
                                                })),
              refused);
    int32_t v = -1;
    EXPECT_NE(redirect.GetIntValue(0, options, L"LogLevel", v), kConfigOk);  // nothing landed
    EXPECT_NE(redirect.GetIntValue(0, temp, L"FullRegistryEnabled", v), kConfigOk);

    // Elsewhere below the root an ordinary user writes as before.
    EXPECT_EQ(redirect.SetIntValue(0, kKey, L"Anyone", 1), kConfigOk);
    EXPECT_EQ(redirect.SetIntValue(0, kRoot + L"\\VESKAccess", L"Anyone", 1), kConfigOk);

    // An administrator's writes land; an unknown caller counts as no administrator.
    As(kBob, true);
    for (const auto& w : writes) {
        SCOPED_TRACE(w.what);
        EXPECT_EQ(w.write(), kConfigOk);
    }
    As(nullptr);
    EXPECT_EQ(static_cast<int32_t>(redirect.SetIntValue(0, temp, L"FullRegistryEnabled", 0)),
              vesk::kVaultNotAuthorized);
}

// The configuration root is the administrator's to choose, even in the
// system's own keys; there the service changes nothing for an ordinary user
// (refused and audited), while administrators are served. A root above a
// system subtree keeps that subtree out of ordinary users' reach too.
TEST_F(TwoUsers, SystemSubtreesAreChangedByAdministratorsOnlyWhateverTheRoot) {
    const struct {
        std::wstring root;
        std::wstring key;   // below the root: the key written, and the parent of the key removed
        std::wstring name;  // of the value written and the key removed
        bool writeRefused;
        bool removeRefused;
    } cases[] = {
        {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"", L"Agent", true, true},
        {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"\\Sub", L"Agent", true, true},
        {L"SOFTWARE\\Policies", L"\\Microsoft\\Windows", L"Agent", true, true},
        {L"SOFTWARE\\Policies", L"", L"Microsoft", false,
         true},  // the key holds Policies\Microsoft
        {L"SOFTWARE\\Policies", L"\\Halvern\\Pellmark", L"Agent", false, false},
        {L"SOFTWARE\\Intel\\SSO", L"", L"Agent", false, false},
    };
    const auto expected = [](bool refused) { return refused ? vesk::kVaultNotAuthorized : 0; };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root.begin(), c.root.end()) +
                     std::string(c.key.begin(), c.key.end()));
        RestartService(5000, c.root);
        CConfigInfFile redirect(0);
        const std::wstring key = c.root + c.key;
        testutil::LogCapture log;
        As(kAlice);
        EXPECT_EQ(static_cast<int32_t>(redirect.SetStringValue(0, key, c.name, L"x.exe")),
                  expected(c.writeRefused));
        EXPECT_EQ(static_cast<int32_t>(redirect.RemoveSubKey(0, key, c.name)),
                  expected(c.removeRefused));
        const auto audit = log.Messages(L"CRequestHandler::Audit");
        ASSERT_EQ(audit.size(), 2u);
        EXPECT_NE(audit[0].find(c.writeRefused ? L"result 0x2200200e." : L"result 0x0."),
                  std::wstring::npos)
            << audit[0];
        EXPECT_NE(audit[1].find(c.removeRefused ? L"result 0x2200200e." : L"result 0x0."),
                  std::wstring::npos)
            << audit[1];
        // Reads are anyone's, as the registry's own are.
        std::wstring text;
        EXPECT_EQ(redirect.GetStringValue(0, key, c.name, text),
                  c.writeRefused ? kConfigValueMissing : kConfigOk);

        As(kBob, true);
        EXPECT_EQ(redirect.SetStringValue(0, key, c.name, L"x.exe"), kConfigOk);
        EXPECT_EQ(redirect.GetStringValue(0, key, c.name, text), kConfigOk);
        EXPECT_EQ(redirect.RemoveSubKey(0, key, c.name), kConfigOk);
    }
}

// What an ordinary user adds to the machine-wide registry is bounded, each
// user's on its own: an overwrite counts what it grows by, a removal gives
// back what it freed, and administrators are not held to a share.
TEST_F(TwoUsers, OrdinaryUsersEachHaveAShareOfMachineWideGrowth) {
    CConfigInfFile redirect(0);
    const ByteList large(vesk::kVaultMaxValueBytes, 7);
    const ByteList half(vesk::kVaultMaxValueBytes / 2, 7);
    const auto refused = [](ConfigResult r) {
        return static_cast<int32_t>(r) == vesk::kVaultUserQuotaExceeded;
    };
    As(kAlice);
    ASSERT_EQ(redirect.SetBinaryValue(0, kKey, L"A1", half), kConfigOk);
    ASSERT_EQ(redirect.SetBinaryValue(0, kKey, L"A1", large), kConfigOk);  // grows by half
    for (int i = 0; i < 3; ++i)  // the same size again adds nothing
        ASSERT_EQ(redirect.SetBinaryValue(0, kKey, L"A1", large), kConfigOk);
    testutil::LogCapture log;
    EXPECT_TRUE(refused(redirect.SetBinaryValue(0, kKey, L"A2", large)));
    ByteList got;
    EXPECT_NE(redirect.GetBinaryValue(0, kKey, L"A2", got), kConfigOk);  // nothing landed
    EXPECT_EQ(log.Messages(L"CRequestHandler::Audit").size(), 1u);       // and it is on record
    EXPECT_EQ(redirect.SetIntValue(0, kKey, L"Small", 1), kConfigOk);    // what still fits

    As(kBob);  // a share of his own
    EXPECT_EQ(redirect.SetBinaryValue(0, kKey, L"B1", large), kConfigOk);
    As(kBob, true);  // an administrator: no share
    for (const wchar_t* name : {L"P1", L"P2", L"P3"})
        EXPECT_EQ(redirect.SetBinaryValue(0, kKey, name, large), kConfigOk);

    As(kAlice);  // a removal makes room again
    ASSERT_EQ(redirect.RemoveValue(0, kKey, L"A1"), kConfigOk);
    EXPECT_EQ(redirect.SetBinaryValue(0, kKey, L"A2", large), kConfigOk);
    EXPECT_TRUE(refused(redirect.SetBinaryValue(0, kKey, L"A3", large)));

    // An overwrite that shrinks a value gives the difference back: a value
    // written large, empty and large again, over and over, keeps fitting.
    As(L"S-1-5-21-1000-2000-3000-1003");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(redirect.SetBinaryValue(0, kKey, L"C1", large), kConfigOk);
        ASSERT_EQ(redirect.SetBinaryValue(0, kKey, L"C1", {}), kConfigOk);
    }
    EXPECT_EQ(redirect.SetBinaryValue(0, kKey, L"C1", large), kConfigOk);
}

// For an ordinary caller the service makes no key to delete from (the
// registry store would), and a write that makes a deep key is charged for
// every level it makes, each an entry of its own.
TEST_F(TwoUsers, OrdinaryCallersDeletionsMakeNoKeysAndNewKeysCountEveryLevel) {
    CConfigInfFile redirect(0);
    As(kAlice);
    const std::wstring absent = kKey + L"\\Absent\\Deep\\Path";
    EXPECT_EQ(redirect.RemoveValue(0, absent, L"V"), kConfigKeyFailed);
    EXPECT_EQ(redirect.RemoveSubKey(0, absent, L"K"), kConfigKeyFailed);
    EXPECT_FALSE(machine_->IsSubKeyExisted(0, kKey + L"\\Absent"));
    // Where the key is, deletions go on as before.
    ASSERT_EQ(redirect.SetIntValue(0, kKey, L"Here", 1), kConfigOk);
    EXPECT_EQ(redirect.RemoveValue(0, kKey, L"Here"), kConfigOk);
    EXPECT_EQ(redirect.RemoveSubKey(0, kKey, L"NotThere"), kConfigOk);

    // Keys 33 levels deep, of one- to four-letter names: each level costs at
    // least 64 bytes and its name, so the 2 MiB share ends after at most
    // 2 MiB / (33 x 66 bytes) of them.
    std::wstring levels;
    for (int i = 0; i < 31; ++i) levels += L"\\L";
    int made = 0;
    ConfigResult r = kConfigOk;
    while (made < 5000 &&
           (r = redirect.CreateSubKey(0, kKey + L"\\D" + std::to_wstring(made) + levels, L"L")) ==
               kConfigOk)
        ++made;
    EXPECT_EQ(static_cast<int32_t>(r), vesk::kVaultUserQuotaExceeded);
    EXPECT_GT(made, 0);
    EXPECT_LE(static_cast<uint64_t>(made),
              vesk::kVaultMachineShareBytes / (33 * (veskaccess::kMachineEntryBytes + 2)));
    As(kBob, true);  // administrators are not held to a share
    EXPECT_EQ(redirect.CreateSubKey(0, kKey + L"\\Admin" + levels, L"L"), kConfigOk);
}

// Without the seam: the pipe tells the real client process and user.
TEST_F(InProcessVault, RealCallerIsTheClientProcessAndItsUser) {
    testutil::LogCapture log;
    CConfigInfFile redirect(0);
    ASSERT_EQ(redirect.SetIntValue(0, kKey, L"Real", 1), kConfigOk);
    const auto lines = log.Messages(L"CRequestHandler::Audit");
    ASSERT_EQ(lines.size(), 1u);
    wchar_t image[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, image, MAX_PATH);
    const std::wstring pid = std::to_wstring(::GetCurrentProcessId());
    EXPECT_NE(lines[0].find(L", process " + pid + L" ("), std::wstring::npos) << lines[0].c_str();
    EXPECT_NE(lines[0].find(L"(S-1-5-"), std::wstring::npos) << lines[0].c_str();
    std::wstring name = image;
    name = name.substr(name.find_last_of(L'\\') + 1);
    EXPECT_NE(lines[0].find(name + L")"), std::wstring::npos) << lines[0].c_str();
    // Wine's one user is an elevated administrator: protected settings are
    // its to change, as on a machine where an administrator runs the tools.
    EXPECT_EQ(redirect.SetIntValue(0, kRoot + L"\\Temp", L"ByAdministrator", 1), kConfigOk);
}

// A full disk under the service's stores, as clients see it over the pipe.
class InProcessVaultDiskFull : public InProcessVault {
  protected:
    // Lines of the stores (not the per-request trace) at failure level or worse.
    static int StoreComplaints(const testutil::LogCapture& log) {
        int n = 0;
        for (const auto& line : log.Lines())
            n += line.tag.rfind(L"CVaultStore::", 0) == 0 &&
                 logging::LevelOf(line.levelWord) <= logging::kLevelFailure;
        return n;
    }
    static int Count(const testutil::LogCapture& log, const wchar_t* text) {
        int n = 0;
        for (const auto& line : log.Lines()) n += line.message.find(text) != std::wstring::npos;
        return n;
    }
    // Every kind of write, on both service stores: all refused as a full disk.
    static void ExpectWritesRefused(const std::string& where) {
        for (const int32_t kind : {1, 2}) {
            SCOPED_TRACE(where + ", kind " + std::to_string(kind));
            CConfigInfFile store(kind);
            EXPECT_EQ(static_cast<int32_t>(store.SetIntValue(0, L"Full", L"New", 1)),
                      vesk::kVaultDiskFull);
            EXPECT_EQ(static_cast<int32_t>(store.SetStringValue(1, L"Full", L"Kept", L"changed")),
                      vesk::kVaultDiskFull);
            EXPECT_EQ(static_cast<int32_t>(store.RemoveValue(0, L"Full", L"Kept")),
                      vesk::kVaultDiskFull);
            EXPECT_EQ(static_cast<int32_t>(store.CreateSubKey(0, L"Full", L"Child")),
                      vesk::kVaultDiskFull);
        }
    }
    // What was acknowledged before is served; nothing refused is there.
    static void ExpectReadsServed(const std::string& where) {
        for (const int32_t kind : {1, 2}) {
            SCOPED_TRACE(where + ", kind " + std::to_string(kind));
            CConfigInfFile store(kind);
            int32_t v = 0;
            EXPECT_EQ(store.GetIntValue(0, L"Full", L"Kept", v), kConfigOk);
            EXPECT_EQ(v, 10 + kind);
            std::wstring text;
            EXPECT_EQ(store.GetStringValue(1, L"Full", L"Kept", text), kConfigOk);
            EXPECT_EQ(text, L"user");
            StringList names;
            EXPECT_EQ(store.GetSubValueNameList(0, L"Full", names), kConfigOk);
            EXPECT_EQ(names, StringList{L"Kept"});
            EXPECT_FALSE(store.IsSubKeyExisted(0, L"Full\\Child"));
        }
    }
    const std::wstring data_ = dir_.path() + L"Data\\";
};

TEST_F(InProcessVaultDiskFull, WritesRefusedReadsServedLoggedOnceAndBackWhenSpaceReturns) {
    for (const int32_t kind : {1, 2}) {
        CConfigInfFile store(kind);
        ASSERT_EQ(store.SetIntValue(0, L"Full", L"Kept", 10 + kind), kConfigOk);
        ASSERT_EQ(store.SetStringValue(1, L"Full", L"Kept", L"user"), kConfigOk);
    }
    // The stores open through the seam, so their journals are known to it.
    std::optional<testutil::FileFault> disk(std::in_place, data_, 0);
    RestartService();
    const testutil::LogCapture log;
    disk->FailEveryWrite(ERROR_DISK_FULL);
    for (int round = 0; round < 3; ++round) {
        ExpectWritesRefused("round " + std::to_string(round));
        ExpectReadsServed("round " + std::to_string(round));
    }
    // Said once per store, however many requests found the disk full.
    EXPECT_EQ(Count(log, L"is full; writes are refused"), 2);
    EXPECT_EQ(StoreComplaints(log), 2);

    // A restart while the disk is still full: the service comes up, serves
    // what it holds and goes on refusing writes.
    RestartService();
    ExpectWritesRefused("after a restart");
    ExpectReadsServed("after a restart");
    EXPECT_EQ(Count(log, L"is full; writes are refused"), 4);
    EXPECT_EQ(StoreComplaints(log), 4);

    // Space returns: the next write is taken, with nothing else done.
    disk->FailEveryWrite(0);
    for (const int32_t kind : {1, 2}) {
        SCOPED_TRACE(kind);
        CConfigInfFile store(kind);
        EXPECT_EQ(store.SetIntValue(0, L"Full", L"Back", kind), kConfigOk);
        EXPECT_EQ(store.RemoveValue(1, L"Full", L"Kept"), kConfigOk);
    }
    EXPECT_EQ(Count(log, L"has space again"), 2);
    RestartService();
    disk.reset();
    RestartService();
    for (const int32_t kind : {1, 2}) {
        SCOPED_TRACE(kind);
        CConfigInfFile store(kind);
        int32_t v = 0;
        EXPECT_EQ(store.GetIntValue(0, L"Full", L"Back", v), kConfigOk);
        EXPECT_EQ(v, kind);
        EXPECT_EQ(store.GetIntValue(0, L"Full", L"Kept", v), kConfigOk);
        EXPECT_EQ(v, 10 + kind);
        std::wstring text;
        EXPECT_EQ(store.GetStringValue(1, L"Full", L"Kept", text), kConfigValueMissing);
        EXPECT_EQ(store.GetIntValue(0, L"Full", L"New", v), kConfigValueMissing);
    }
}

// A first start on a full disk, with no journal yet: the stores start empty,
// refuse writes as a full disk, and make their journals once space returns.
TEST_F(InProcessVaultDiskFull, FirstStartOnAFullDiskMakesTheJournalsOnceSpaceReturns) {
    service_->Stop();
    service_.reset();
    for (const wchar_t* name : {L"VESKStore1.jnl", L"VESKStore2.jnl"})
        ASSERT_TRUE(::DeleteFileW((data_ + name).c_str()));
    std::optional<testutil::FileFault> disk(std::in_place, data_, 0);
    disk->FailEveryWrite(ERROR_DISK_FULL);
    const testutil::LogCapture log;
    StartService();
    for (int round = 0; round < 3; ++round)
        for (const int32_t kind : {1, 2}) {
            CConfigInfFile store(kind);
            EXPECT_EQ(static_cast<int32_t>(store.SetIntValue(0, L"Full", L"New", round)),
                      vesk::kVaultDiskFull);
            int32_t v = 0;
            EXPECT_EQ(store.GetIntValue(0, L"Full", L"New", v), kConfigValueMissing);
        }
    EXPECT_EQ(Count(log, L"is full; writes are refused"), 2);

    disk->FailEveryWrite(0);
    for (const int32_t kind : {1, 2})
        EXPECT_EQ(CConfigInfFile(kind).SetIntValue(0, L"Full", L"New", kind), kConfigOk);
    disk.reset();
    RestartService();
    for (const int32_t kind : {1, 2}) {
        int32_t v = 0;
        EXPECT_EQ(CConfigInfFile(kind).GetIntValue(0, L"Full", L"New", v), kConfigOk);
        EXPECT_EQ(v, kind);
    }
}

}  // namespace
