// Who may use the service's pipe. Wine keeps a pipe's DACL as created, so the
// DACL is read back for real from a client's handle; Wine neither enforces it
// nor shows remote clients, so the remote-rejection flag and a descriptor that
// cannot be built are seen through the pipe-calls seam.
#include "core/event_fields.h"
#include "log/event_report.h"
#include "pipe/named_pipe_client.h"
#include "vault_service/pipe_server.h"
#include "vesk/config_file.h"

#include "common/log_capture.h"

#include <gtest/gtest.h>

#include <mutex>

#include <aclapi.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using veskaccess::CVaultPipeServer;

// The process id keeps concurrent test processes apart. The other tests add a letter, so each test
// owns its own pipe name.
std::wstring TestPipeName() {
    return L"\\\\.\\pipe\\ZozadVaultSecurity" + std::to_wstring(::GetCurrentProcessId());
}

// Builds the server without starting it. Its handler returns an empty reply, since no test here
// sends a request.
std::unique_ptr<CVaultPipeServer> StartServer(const std::wstring& name) {
    veskaccess::PipeServerOptions o;
    o.pipeName = name;
    o.waitingInstances = 2;
    // The first instance, which claims the name, and one that a second
    // worker makes: the tests look at both kinds.
    o.workers = 2;
    auto server = std::make_unique<CVaultPipeServer>(
        o,
        [](CVESKMessage&, veskaccess::CallerSource&) { return std::unique_ptr<CVESKMessage>(); });
    return server;
}

// Holds the SID in a fixed buffer of the largest SID size. `ok` is false when creation fails, and
// the test checks `ok` before using any SID.
struct Sid {
    explicit Sid(WELL_KNOWN_SID_TYPE type) {
        DWORD size = sizeof bytes;
        ok = ::CreateWellKnownSid(type, nullptr, bytes, &size) != 0;
    }
    PSID get() { return bytes; }
    BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
    bool ok = false;
};

TEST(VaultPipeSecurity, DaclReadBackFromAClientHandleLetsOnlyLocalIdentitiesIn) {
    const std::wstring name = TestPipeName();
    auto server = StartServer(name);
    ASSERT_TRUE(server->Start());
    // Share mode 0 and OPEN_EXISTING: the client only connects to an instance the server already
    // made.
    platform::UniqueFile client(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(::GetSecurityInfo(client.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    // `dacl` points into `sd`, so `hold` must live until the loop below is done; it frees `sd`
    // with LocalFree.
    platform::UniqueLocalMem hold(sd);
    ASSERT_NE(dacl, nullptr);

    Sid system(WinLocalSystemSid), admins(WinBuiltinAdministratorsSid),
        interactive(WinInteractiveSid), service(WinServiceSid);
    ASSERT_TRUE(system.ok && admins.ok && interactive.ok && service.ok);
    // The mask the two local non-admin identities must have exactly. The create-instance bit is
    // also checked on its own, so a failure names it.
    constexpr DWORD kReadWrite = 0x12019b;
    int allowed = 0;
    // Every ACE must be an allow entry for one of the four identities; any other identity fails
    // the test.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &raw));
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
        // The SID is stored inline in the ACE, starting at SidStart.
        PSID who = &ace->SidStart;
        if (::EqualSid(who, system.get()) || ::EqualSid(who, admins.get())) {
            EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS)) << i;
        } else if (::EqualSid(who, interactive.get()) || ::EqualSid(who, service.get())) {
            EXPECT_EQ(ace->Mask, kReadWrite) << i;
            EXPECT_EQ(ace->Mask & FILE_CREATE_PIPE_INSTANCE, 0u) << i;
        } else {
            ADD_FAILURE() << "access granted to another identity, ACE " << i;
        }
        ++allowed;
    }
    // Every ACE is counted, so a fifth entry fails here, even a second one for a known identity.
    EXPECT_EQ(allowed, 4);
    client.reset();
    server->Stop();
}

// Records what reaches the platform for every instance, then calls it.
std::mutex g_createdLock;
// Appended by RecordingCreate on server threads under `g_createdLock`. Each test clears it before
// starting its server.
std::vector<std::pair<DWORD, DWORD>> g_created;  // open mode, pipe mode
// Has CreateNamedPipeW's signature so it can sit in the PipeCalls table. It forwards every
// argument unchanged, so the server still gets working pipes.
HANDLE WINAPI RecordingCreate(LPCWSTR name, DWORD open, DWORD mode, DWORD max, DWORD out, DWORD in,
                              DWORD timeout, LPSECURITY_ATTRIBUTES sa) {
    {
        std::lock_guard lock(g_createdLock);
        g_created.emplace_back(open, mode);
    }
    return ::CreateNamedPipeW(name, open, mode, max, out, in, timeout, sa);
}
// Fails the descriptor build with ERROR_NOT_ENOUGH_MEMORY. That code is the "error 8" in the
// expected message.
BOOL WINAPI FailingBuild(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}

TEST(VaultPipeSecurity, EveryInstanceRejectsRemoteClients) {
    // Only pipe creation is replaced; the real descriptor builder stays. The table is static so
    // its address outlives the seam.
    static const CVaultPipeServer::PipeCalls calls = {
        CVaultPipeServer::DefaultPipeCalls().buildDescriptor, &RecordingCreate};
    zozad::ScopedSeam seam(CVaultPipeServer::PipeCallsSeam(), &calls);
    g_created.clear();
    auto server = StartServer(TestPipeName() + L"R");
    ASSERT_TRUE(server->Start());
    server->Stop();
    std::lock_guard lock(g_createdLock);
    // Two workers are expected to create at least two instances. Only the first recorded call may
    // carry FILE_FLAG_FIRST_PIPE_INSTANCE.
    ASSERT_GE(g_created.size(), 2u);
    // The first one, which claims the name, included.
    for (size_t i = 0; i < g_created.size(); ++i) {
        EXPECT_TRUE(g_created[i].second & PIPE_REJECT_REMOTE_CLIENTS) << "instance " << i;
        EXPECT_EQ((g_created[i].first & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0, i == 0)
            << "instance " << i;
    }
}

// Each register and report call, kept as text in call order.
std::vector<std::wstring> g_events;
// Records the source name and returns a fixed non-null handle, which the fakes never use.
HANDLE WINAPI FakeRegister(LPCWSTR, LPCWSTR source) {
    g_events.push_back(std::wstring(L"source ") + source);
    return reinterpret_cast<HANDLE>(0x4242);
}
// Keeps the second string only when exactly two strings are passed; the test expects that string
// to be the logged message.
BOOL WINAPI FakeReport(HANDLE, WORD type, WORD, DWORD id, PSID, WORD count, DWORD, LPCWSTR* strings,
                       LPVOID) {
    g_events.push_back(L"type " + std::to_wstring(type) + L" id " + std::to_wstring(id) + L" " +
                       (count == 2 ? std::wstring(strings[1]) : L""));
    return TRUE;
}
BOOL WINAPI FakeDeregister(HANDLE) {
    return TRUE;
}

// The descriptor build fails while creation is recorded, and the event log calls are faked except
// OpenProcessToken.
TEST(VaultPipeSecurity, ServerRefusesToServeWithoutItsDescriptor) {
    static const CVaultPipeServer::PipeCalls calls = {&FailingBuild, &RecordingCreate};
    static const logging::EventLogCalls events = {&FakeRegister, &FakeReport, &FakeDeregister,
                                                  &::OpenProcessToken};
    zozad::ScopedSeam seam(CVaultPipeServer::PipeCallsSeam(), &calls);
    zozad::ScopedSeam eventSeam(logging::EventLogCallsSeam(), &events);
    testutil::LogCapture log;
    g_created.clear();
    g_events.clear();
    auto server = StartServer(TestPipeName() + L"F");
    // Start must return false without creating any instance. The failure must then be both logged
    // and reported as one error event.
    EXPECT_FALSE(server->Start());
    EXPECT_TRUE(server->SecurityFailed());
    EXPECT_TRUE(g_created.empty());  // no pipe with a default descriptor, not even briefly
    const std::wstring message = L"Cannot build the security descriptor of " + TestPipeName() +
                                 L"F, error 8; the vault service does not start.";
    EXPECT_TRUE(log.Contains(L"CVaultPipeServer::Start", message));
    // One source registration first, then the single error report carrying the same text as the
    // log.
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0], L"source VESKAccess");
    EXPECT_EQ(g_events[1], L"type " + std::to_wstring(EVENTLOG_ERROR_TYPE) + L" id " +
                               std::to_wstring(logging::kEventIdTagAndMessage) + L" " + message);
}

}  // namespace
