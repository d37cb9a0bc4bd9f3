// The pipe server's pool of workers and its share of connections per process,
// with the library's own client.
#include "vault_service/pipe_server.h"

#include "common/fake_vault.h"
#include "common/log_capture.h"
#include "pipe/message_on_pipe.h"
#include "pipe/named_pipe_client.h"
#include "vault/request_handler.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

using testutil::FakeVault;
using testutil::Wire;

std::unique_ptr<CVESKMessage> Success(const FakeVault::Captured&) {
    return testutil::RawReply(1006, Wire().i32(0).bytes);
}

// Counts the client's attempts to open the pipe; each one opens for real.
struct OpenCounter {
    static inline std::atomic<int> opens{0};
    static PipeHandle Open(const wchar_t* name) {
        ++opens;
        return pipe_transport::OpenPipeClientEnd(name);
    }
    OpenCounter() { opens = 0; }
    zozad::ScopedSeam<pipe_transport::PipeOpenFunction> seam{pipe_transport::PipeOpenSeam(), &Open};
};

// A connection of this process that the server has taken up and keeps: its
// request is answered, and the server waits for its end marker.
class HeldConnection {
  public:
    HeldConnection() {
        if (pipe_.CreateClientPipe(handle_, kVeskRequestPipeName) != 0) return;
        CVESKMsgGenAck request;
        if (GlobalFunction::SendMessageOnPipe(pipe_, handle_, request, 5000) == 0)
            answered_ = GlobalFunction::ReceiveMessageOnPipe(pipe_, handle_, 5000) != nullptr;
    }
    ~HeldConnection() { Release(); }
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;
    bool answered() const { return answered_; }
    void Release() { CNamedPipeBase::ClosePipe(handle_); }

  private:
    CNamedPipeBase pipe_;
    PipeHandle handle_ = InvalidPipeHandle();
    bool answered_ = false;
};

// Two connections in service per process, and a held connection keeps its
// place until it lets go.
void ShareOfTwo(veskaccess::PipeServerOptions& o) {
    o.maxPerProcess = 2;
    o.endMarkerTimeoutMs = 60000;
}

TEST(PipeShare, RequestPastTheShareIsServedOnceAHeldConnectionEnds) {
    FakeVault vault(&Success, &ShareOfTwo);
    ASSERT_TRUE(vault.started()) << "the request pipe is taken; is a vault service running?";
    HeldConnection held[2];
    ASSERT_TRUE(held[0].answered() && held[1].answered());

    OpenCounter counter;
    std::thread release([&] {
        ::Sleep(2000);
        for (auto& h : held) h.Release();
    });
    CNamedPipeClient client;
    CVESKMsgGenAck request;
    const int32_t result = client.RequireResult(request);
    release.join();

    EXPECT_EQ(result, 0);
    EXPECT_GE(vault.server().ClientsTurnedAway(), 1u);
    EXPECT_GE(OpenCounter::opens.load(), 2);
    EXPECT_LE(OpenCounter::opens.load(), 10);
    // Turned away before it was read: the request reached the service once.
    EXPECT_EQ(vault.requests().size(), 3u);
}

TEST(PipeShare, RequestPastTheShareGivesUpAfterTheBudgetAndNotBefore) {
    FakeVault vault(&Success, &ShareOfTwo);
    ASSERT_TRUE(vault.started()) << "the request pipe is taken; is a vault service running?";
    HeldConnection held[2];
    ASSERT_TRUE(held[0].answered() && held[1].answered());

    testutil::LogCapture log;
    OpenCounter counter;
    CNamedPipeClient client;
    CVESKMsgGenAck request;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.RequireResult(request), -1);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // The default budget of 10 attempts, a second apart (less a timer tick).
    EXPECT_EQ(OpenCounter::opens.load(), 10);
    EXPECT_GE(elapsed, std::chrono::milliseconds(9000 - 50));
    EXPECT_EQ(vault.server().ClientsTurnedAway(), 10u);
    EXPECT_EQ(vault.requests().size(), 2u);
    EXPECT_TRUE(log.Contains(L"CNamedPipeClient::Require",
                             L"ERROR: The service closed 10 connections without a reply."));
    // One failed transfer per attempt (the request, or the reply): no end
    // marker goes to a server that has hung up.
    const size_t failedSends = log.Messages(L"CNamedPipeBase::SendData()").size();
    const size_t failedReceives = log.Messages(L"CNamedPipeBase::ReceiveData()").size();
    EXPECT_EQ(failedSends + failedReceives, 10u);
}

// The threads this process has now.
std::set<DWORD> ThreadIds() {
    std::set<DWORD> ids;
    const platform::UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{sizeof entry};
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more;
         more = ::Thread32Next(snapshot.get(), &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
    return ids;
}

TEST(PipeServerPool, StartsTheWorkersAskedFor) {
    const veskaccess::PipeServerOptions defaults;
    const struct {
        int workers;  // 0: the default
        int maxWorkers;
        int started;
    } cases[] = {
        {1, 256, 1},
        {4, 256, 4},
        {20, 8, 8},
        // The service's own pool has every instance it keeps waiting from the start.
        {0, 256, defaults.waitingInstances},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workers);
        veskaccess::PipeServerOptions o;
        o.pipeName = L"\\\\.\\pipe\\zozad_pool_" + std::to_wstring(::GetCurrentProcessId());
        if (c.workers != 0) o.workers = c.workers;
        o.maxWorkers = c.maxWorkers;
        veskaccess::CVaultPipeServer server(o, [](CVESKMessage&, veskaccess::CallerSource&) {
            return veskaccess::CRequestHandler::UnknownRequestReply();
        });
        const std::set<DWORD> before = ThreadIds();
        ASSERT_TRUE(server.Start());
        int started = 0;
        for (const DWORD id : ThreadIds()) started += before.count(id) == 0;
        EXPECT_EQ(started, c.started);
        server.Stop();
    }
}

// A pool that starts small grows as its workers are taken up: a client is
// served while the only worker started holds a connection.
TEST(PipeServerPool, PoolOfOneGrowsWhenItsWorkerIsTakenUp) {
    FakeVault vault(&Success, [](veskaccess::PipeServerOptions& o) {
        o.workers = 1;
        o.endMarkerTimeoutMs = 60000;
    });
    ASSERT_TRUE(vault.started()) << "the request pipe is taken; is a vault service running?";
    HeldConnection held;
    ASSERT_TRUE(held.answered());
    CNamedPipeClient client;
    CVESKMsgGenAck request;
    EXPECT_EQ(client.RequireResult(request), 0);
    EXPECT_EQ(vault.requests().size(), 2u);
}

}  // namespace
