// The pipe server's pool of workers, with the library's own client.
#include "vault_service/pipe_server.h"

#include "common/fake_vault.h"
#include "pipe/message_on_pipe.h"
#include "pipe/named_pipe_client.h"
#include "vault/request_handler.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <set>

namespace {

using testutil::FakeVault;
using testutil::Wire;

std::unique_ptr<CVESKMessage> Success(const FakeVault::Captured&) {
    return testutil::RawReply(1006, Wire().i32(0).bytes);
}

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
