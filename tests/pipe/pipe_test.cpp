/*
 * Exercises the named-pipe client and its base class against a TestPipeServer whose per-connection
 * script plays the service's side of the wire. CNamedPipeClient::Require is checked as one
 * exchange per connection: open, send the request frame, read one reply frame and, unless the
 * request could not be sent, send the end-marker frame and hang up. CNamedPipeBase is checked
 * below that: exact byte counts, read time-outs, the stop event, events reused across transfers,
 * and open retries whose count comes from the NamedPipeTimeOutSecs registry value. Opening goes
 * through a seam that the spies here replace to count attempts or fail them, and LogCapture
 * collects the trace lines whose wording several tests compare.
 */
#include "core/vesk_catalogue.h"
#include "location/config_root.h"
#include "pipe/message_on_pipe.h"
#include "pipe/named_pipe_base.h"
#include "pipe/named_pipe_client.h"
#include "pipe/vesk_monitor_api.h"

#include "common/log_capture.h"
#include "core/write_log.h"
#include "test_pipe_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

using testutil::Bytes;
using testutil::ServerConnection;
using testutil::TestPipeServer;

// Key whose NamedPipeTimeOutSecs value sets the open retry budget; the settings manifest lists the
// same key and value name as a library setting.
std::wstring BudgetKey() {
    return Device::Config::GetConfigRoot() + L"\\VESKAccess\\VESKAccessDeploymentOptions";
}

// Sets "NamedPipeTimeOutSecs" for one test and puts the old state back.
class ScopedRetryBudget {
  public:
    // Creates the key if needed, in the 64-bit registry view, and remembers the old value only
    // when one could be read; the destructor then restores it or deletes the value the test added.
    explicit ScopedRetryBudget(DWORD value) {
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, BudgetKey().c_str(), 0, nullptr, 0,
                          KEY_READ | KEY_WRITE | KEY_WOW64_64KEY, nullptr, key_.put(), nullptr);
        DWORD old = 0, size = sizeof old, type = 0;
        if (::RegQueryValueExW(key_.get(), L"NamedPipeTimeOutSecs", nullptr, &type,
                               reinterpret_cast<BYTE*>(&old), &size) == ERROR_SUCCESS)
            old_ = old;
        ::RegSetValueExW(key_.get(), L"NamedPipeTimeOutSecs", 0, REG_DWORD,
                         reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    ~ScopedRetryBudget() {
        if (old_)
            ::RegSetValueExW(key_.get(), L"NamedPipeTimeOutSecs", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&*old_), sizeof *old_);
        else
            ::RegDeleteValueW(key_.get(), L"NamedPipeTimeOutSecs");
    }

  private:
    platform::UniqueRegKey key_;
    std::optional<DWORD> old_;
};

// Counts open attempts and can fail them with a chosen error; restores the real
// opener when it goes out of scope.
struct OpenSpy {
    // Static, so that the plain function Open can reach them; only one spy should be alive at a
    // time, and its constructor resets both.
    static inline std::atomic<int> attempts{0};
    static inline DWORD failWith = 0;  // 0: use the real open
    static PipeHandle Open(const wchar_t* name) {
        ++attempts;
        if (failWith == 0) return pipe_transport::OpenPipeClientEnd(name);
        ::SetLastError(failWith);
        return InvalidPipeHandle();
    }
    explicit OpenSpy(DWORD fail = 0) {
        attempts = 0;
        failWith = fail;
    }
    zozad::ScopedSeam<pipe_transport::PipeOpenFunction> seam{pipe_transport::PipeOpenSeam(), &Open};
};

// The end-marker frame exactly as it must arrive, one header's worth of bytes; ReadEndAndClose's
// result is compared against it.
Bytes EndMarkerBytes() {
    return {0xEF, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEF, 0x03, 0, 0, 0, 0, 0, 0};
}

// The server reads a request, answers, then must see the end marker and the close.
struct ExchangeRecord {
    vesk::VESKMsgHeader request{};
    Bytes requestBody;
    Bytes endMarker;
    bool peerClosed = false;
};

// Reads exactly one header's worth after the reply; a short read leaves the buffer empty so that
// it cannot equal the end marker. PeerClosed then reports whether the client hung up.
void ReadEndAndClose(ServerConnection& c, ExchangeRecord& rec) {
    rec.endMarker.assign(vesk::kHeaderBytes, 0);
    if (!c.ReadExact(rec.endMarker.data(), vesk::kHeaderBytes)) rec.endMarker.clear();
    rec.peerClosed = c.PeerClosed();
}

// The server answers id 1165 with a body of two little-endian ints, 0 and 42, and the client is
// expected to build a CVESKMsgConfigGetIntValueAck and read both back.
TEST(PipeClient, RequireRunsOneFullExchangeWithTheEndMarker) {
    ExchangeRecord rec;
    TestPipeServer server([&](ServerConnection& c, int) {
        if (!c.ReadFrame(rec.request, rec.requestBody)) return;
        c.WriteFrame(1165, {0, 0, 0, 0, 42, 0, 0, 0});
        ReadEndAndClose(c, rec);
    });

    CNamedPipeClient client;
    CVESKMsgConfigGetIntValue request;
    request.BuildBody([](CVESKDataStream& s, bool commit) {
        s.WriteInt(0, commit);
        s.WriteWString(L"A", commit);
        s.WriteInt(0, commit);
    });
    auto reply = client.Require(request, server.Name());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(typeid(*reply), typeid(CVESKMsgConfigGetIntValueAck));
    int32_t result = -1, value = 0;
    reply->Body().ReadInt(result);
    reply->Body().ReadInt(value);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(value, 42);
    ASSERT_TRUE(server.WaitServed(1));

    EXPECT_EQ(rec.request.MessageId, 1164);
    EXPECT_EQ(rec.request.BodyLength, 16);
    EXPECT_TRUE(CVESKMessage::VerifyHeader(rec.request));
    // Worked body: WriteInt(0), then WriteWString(L"A") as a length of 4 followed by the four
    // bytes 0x41,0,0,0, then WriteInt(0), so 4+4+4+4 = 16, the BodyLength checked above.
    EXPECT_EQ(rec.requestBody, (Bytes{0, 0, 0, 0, 4, 0, 0, 0, 0x41, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rec.endMarker, EndMarkerBytes());
    EXPECT_TRUE(rec.peerClosed);
}

// Each reply is only a header, so a client that went on to read a body would block. For every case
// Require must return null, still send the end marker and close, and log the listed line.
TEST(PipeClient, UnusableRepliesGiveNullButStillGetTheEndMarker) {
    const struct {
        const char* name;
        vesk::VESKMsgHeader header;
        bool fixChecksum;
        const wchar_t* tag;
        const wchar_t* line;
    } cases[] = {
        {"unknown id",
         {7022, 0, 0, 0, 0, 0},
         true,
         L"vesk::CreateMessage",
         L"Message Id is : 0x1b6e"},
        {"bad checksum",
         {1006, 0, 0, 0, 5, 0},
         false,
         L"GlobalFunction::ReceiveMessageOnPipe",
         L"Recieved the header data with a checksum error."},
        {"negative body length",
         {1006, 0, 0, -1, 0, 0},
         true,
         L"GlobalFunction::ReceiveMessageOnPipe",
         L"Recieved the data with a body length error."},
        {"body length above the cap",
         {1006, 0, 0, vesk::kMaxBodyLength + 1, 0, 0},
         true,
         L"GlobalFunction::ReceiveMessageOnPipe",
         L"Recieved the data with a body length error."},
    };
    for (const auto& c : cases) {
        testutil::LogCapture capture;
        ExchangeRecord rec;
        TestPipeServer server([&](ServerConnection& conn, int) {
            Bytes ignored;
            if (!conn.ReadFrame(rec.request, ignored)) return;
            vesk::VESKMsgHeader h = c.header;
            // A valid checksum leaves only the id or the length at fault; the checksum case keeps
            // 0 while its header carries a body length of 5, so only the checksum is wrong.
            if (c.fixChecksum) h.Checksum = static_cast<int32_t>(vesk::HeaderChecksum(h));
            conn.WriteHeader(h);  // and no body: a client that reads on would stall here
            ReadEndAndClose(conn, rec);
        });
        CNamedPipeClient client;
        CVESKMsgGenAck request;
        EXPECT_EQ(client.Require(request, server.Name()), nullptr) << c.name;
        ASSERT_TRUE(server.WaitServed(1)) << c.name;
        EXPECT_EQ(rec.endMarker, EndMarkerBytes()) << c.name;
        EXPECT_TRUE(rec.peerClosed) << c.name;
        // For the unknown id the log shows it in hex: 7022 is 0x1b6e.
        EXPECT_TRUE(capture.Contains(c.tag, c.line)) << c.name;
    }
}

// A reply header with BodyLength 0 gives an empty body and no body read; the end marker follows it
// at once.
TEST(PipeClient, EmptyReplyBodyReadsNothingMore) {
    ExchangeRecord rec;
    TestPipeServer server([&](ServerConnection& c, int) {
        Bytes ignored;
        if (!c.ReadFrame(rec.request, ignored)) return;
        c.WriteFrame(1006, {});
        ReadEndAndClose(c, rec);
    });
    CNamedPipeClient client;
    CVESKMsgListDev request;
    auto reply = client.Require(request, server.Name());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetMessageId(), 1006);
    EXPECT_EQ(reply->Body().GetLength(), 0);
    ASSERT_TRUE(server.WaitServed(1));
    EXPECT_EQ(rec.request.BodyLength, 0);
    EXPECT_EQ(rec.endMarker, EndMarkerBytes());
}

// Two scripted connections; each puts its index in the first byte of its reply, so the bytes 0
// then 1 prove the second Require opened a new connection, and each script records whether the
// client hung up on it.
TEST(PipeClient, EachRequireUsesItsOwnConnection) {
    std::vector<bool> closedBeforeNext;
    TestPipeServer server(
        [&](ServerConnection& c, int index) {
            vesk::VESKMsgHeader h;
            Bytes body;
            if (!c.ReadFrame(h, body)) return;
            c.WriteFrame(1006, {static_cast<uint8_t>(index), 0, 0, 0});
            ExchangeRecord rec;
            ReadEndAndClose(c, rec);
            closedBeforeNext.push_back(rec.peerClosed);
        },
        2);
    CNamedPipeClient client;
    for (int i = 0; i < 2; ++i) {
        CVESKMsgGenAck request;
        auto reply = client.Require(request, server.Name());
        ASSERT_NE(reply, nullptr) << i;
        ASSERT_EQ(reply->Body().GetLength(), 4);
        EXPECT_EQ(reply->Body().GetData()[0], i);  // answered by connection i
    }
    ASSERT_TRUE(server.WaitServed(2));
    ASSERT_EQ(closedBeforeNext.size(), 2u);
    EXPECT_TRUE(closedBeforeNext[0]);
    EXPECT_TRUE(closedBeforeNext[1]);
}

// LeadingResult reads the first four body bytes as a little-endian int, so {7,0,0,0,1} gives 7 and
// the extra byte is ignored; two bytes, an empty body and a null reply all give -1.
TEST(PipeClient, RequireResultReadsTheLeadingInteger) {
    const struct {
        Bytes replyBody;
        int32_t expected;
    } cases[] = {{{7, 0, 0, 0, 1}, 7}, {{0xFF, 0xFF}, -1}, {{}, -1}};
    for (const auto& c : cases) {
        TestPipeServer server([&](ServerConnection& conn, int) {
            vesk::VESKMsgHeader h;
            Bytes body;
            if (!conn.ReadFrame(h, body)) return;
            conn.WriteFrame(1006, c.replyBody);
            ExchangeRecord rec;
            ReadEndAndClose(conn, rec);
        });
        CNamedPipeClient client;
        CVESKMsgGenAck request;
        auto reply = client.Require(request, server.Name());
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(CNamedPipeClient::LeadingResult(reply.get()), c.expected);
    }
    EXPECT_EQ(CNamedPipeClient::LeadingResult(nullptr), -1);
}

// Opens for real, then returns only once the server has hung up on the new
// connection, so that the request is written to a dead connection.
struct OpenThenWaitForHangUp {
    // Reached through a static because the seam is handed a plain function; it must be set before
    // Require opens.
    static inline TestPipeServer* server = nullptr;
    static PipeHandle Open(const wchar_t* name) {
        const PipeHandle h = pipe_transport::OpenPipeClientEnd(name);
        // Waits for the server's script to finish, which in this test means the connection is
        // already closed.
        if (h != InvalidPipeHandle()) server->WaitServed(1);
        return h;
    }
};

// Require must stop after the failed request write: one SendData line, the failure, no read, and
// no end marker sent.
TEST(PipeClient, FailedRequestSendReadsNoReplyAndSendsNoEndMarker) {
    testutil::LogCapture capture;
    TestPipeServer server([&](ServerConnection&, int) {});  // hangs up at once
    OpenThenWaitForHangUp::server = &server;
    {
        // Scoped so the real opener is back before the log is inspected and before the server is
        // destroyed.
        zozad::ScopedSeam<pipe_transport::PipeOpenFunction> seam(pipe_transport::PipeOpenSeam(),
                                                                 &OpenThenWaitForHangUp::Open);
        CNamedPipeClient client;
        CVESKMsgGenAck request;
        EXPECT_EQ(client.Require(request, server.Name()), nullptr);
    }
    EXPECT_EQ(server.Served(), 1);
    EXPECT_TRUE(capture.Contains(L"CNamedPipeBase::SendData()", L"Failed to Write."));
    // Nothing was read and no second message was attempted.
    EXPECT_TRUE(capture.Messages(L"CNamedPipeBase::ReceiveData()").empty());
    EXPECT_EQ(capture.Messages(L"CNamedPipeBase::SendData()").size(), 1u);
    bool writeError = false;
    for (const auto& m : capture.Messages(L"CNamedPipeBase::Write()"))
        writeError = writeError || m.rfind(L"Write Error ", 0) == 0;
    EXPECT_TRUE(writeError);
}

// Only a connection the server closes before a byte of the reply is opened
// again (the service turns a connection away, or drops one it could not
// answer, that way); the retry budget is read once for the whole exchange.
TEST(PipeClient, OnlyAConnectionClosedBeforeAnyReplyIsOpenedAgain) {
    // Manual-reset, so once the third case sets it, it stays set until ResetEvent at the start of
    // the next case.
    platform::UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const struct {
        const char* name;
        // The first connection's script, after it has read the request; the
        // server hangs up when it returns. A second connection is answered.
        std::function<void(ServerConnection&, Bytes& endMarker)> first;
        bool openedAgain;
        size_t failedSends;  // an end marker sent to a server that hung up fails
        bool endMarker;      // the first connection got the end marker
    } cases[] = {
        {"closed after reading the request", [](ServerConnection&, Bytes&) {}, true, 0, false},
        {"closed part-way through the reply header",
         [](ServerConnection& c, Bytes&) {
             // Ten bytes are fewer than a header, so the client has started on its reply and must
             // not open again; the end marker it then sends fails against the hung-up server, the
             // one SendData line of this case.
             c.WriteBytes(Bytes(10, 0));
             ::Sleep(500);  // the client's pending read takes them first
         },
         false, 1, false},
        {"no reply, and the client stops waiting",
         [&](ServerConnection& c, Bytes& endMarker) {
             ::SetEvent(stop.get());
             // Even after the stop event the client sends the end marker, which this connection
             // reads.
             endMarker.assign(vesk::kHeaderBytes, 0);
             if (!c.ReadExact(endMarker.data(), vesk::kHeaderBytes)) endMarker.clear();
         },
         false, 0, true},
    };
    // A budget of 3 is below the floor of 10, so each reading of it logs one error line; exactly
    // one such line per case shows the budget is read once even when the connection is opened
    // again.
    ScopedRetryBudget budget(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::ResetEvent(stop.get());
        std::vector<Bytes> requests;
        Bytes endMarker;
        TestPipeServer server(
            [&](ServerConnection& conn, int index) {
                vesk::VESKMsgHeader h;
                Bytes body;
                if (!conn.ReadFrame(h, body)) return;
                requests.push_back(body);
                // Index 0 runs the case's script and hangs up when it returns; a second
                // connection, if the client opens one, is answered normally.
                if (index == 0) return c.first(conn, endMarker);
                conn.WriteFrame(1006, {0, 0, 0, 0});
                ExchangeRecord rec;
                ReadEndAndClose(conn, rec);
            },
            2);
        testutil::LogCapture capture;
        CNamedPipeClient client;
        client.SetStopEvent(stop.get());
        CVESKMsgGenAck request;
        request.BuildBody([](CVESKDataStream& s, bool commit) { s.WriteInt(77, commit); });
        const auto start = std::chrono::steady_clock::now();
        const auto reply = client.Require(request, server.Name());
        const auto elapsed = std::chrono::steady_clock::now() - start;

        EXPECT_EQ(reply != nullptr, c.openedAgain);
        ASSERT_TRUE(server.WaitServed(c.openedAgain ? 2 : 1));
        server.Stop();
        ASSERT_EQ(requests.size(), c.openedAgain ? 2u : 1u);
        if (c.openedAgain) {
            // The reopened connection carries the same request body, the int 77; the pause before
            // reopening makes Require take about a second or more.
            EXPECT_EQ(requests[1], requests[0]);
            EXPECT_GE(elapsed, std::chrono::milliseconds(1000 - 50));  // a second, less a tick
        }
        EXPECT_EQ(capture.Messages(L"CNamedPipeBase::SendData()").size(), c.failedSends);
        EXPECT_EQ(endMarker, c.endMarker ? EndMarkerBytes() : Bytes());
        size_t budgetLines = 0;
        for (const auto& l : capture.Lines()) budgetLines += l.levelWord == logging::kErrorWord;
        EXPECT_EQ(budgetLines, 1u);
    }
}

TEST(PipeClient, HeaderAnnouncingMoreThanTheBodyIsNotSent) {
    Bytes first;
    TestPipeServer server([&](ServerConnection& c, int) {
        first.assign(vesk::kHeaderBytes, 0);
        if (!c.ReadExact(first.data(), vesk::kHeaderBytes)) first.clear();
    });
    CNamedPipeBase base;
    PipeHandle h = InvalidPipeHandle();
    ASSERT_EQ(base.CreateClientPipe(h, server.Name()), 0);
    CVESKMsgGenAck lying;
    // The header announces 100 body bytes the message does not hold; SendMessageOnPipe returns -1
    // without writing, so the first bytes the server reads are the end marker.
    lying.Header().BodyLength = 100;  // but no body
    EXPECT_EQ(GlobalFunction::SendMessageOnPipe(base, h, lying, 1000), -1);
    CVESKMsgRequestEnd end;
    EXPECT_EQ(GlobalFunction::SendMessageOnPipe(base, h, end, 1000), 0);
    ASSERT_TRUE(server.WaitServed(1));
    EXPECT_EQ(first, EndMarkerBytes());
    CNamedPipeBase::ClosePipe(h);
}

// A small frame goes out in one write, a large one (or one sent with another
// time-out than the exchange's) as header then body: either way the peer must
// read exactly the frame, and the next frame must follow it intact.
TEST(PipeClient, FramesOfEverySizeArriveWholeAndInOrder) {
    // With the 24-byte header, bodies of 4072 and 4073 bytes make frames of 4096 and 4097 bytes;
    // 0, 5 and 70000 cover an empty, a small and a large body, and the 5000 ms case sends with a
    // time-out other than the exchange's.
    const struct {
        int32_t bodyBytes;
        int32_t timeoutMs;
    } cases[] = {{0, vesk::kExchangeTimeoutMs},     {5, vesk::kExchangeTimeoutMs},
                 {4072, vesk::kExchangeTimeoutMs},  {4073, vesk::kExchangeTimeoutMs},
                 {70000, vesk::kExchangeTimeoutMs}, {5, 5000}};
    for (const auto& c : cases) {
        vesk::VESKMsgHeader got{};
        Bytes body, raw, next;
        TestPipeServer server([&](ServerConnection& s, int) {
            if (!s.ReadFrame(got, body, &raw)) return;
            next.assign(vesk::kHeaderBytes, 0);
            if (!s.ReadExact(next.data(), vesk::kHeaderBytes)) next.clear();
        });
        CNamedPipeBase base;
        PipeHandle h = InvalidPipeHandle();
        ASSERT_EQ(base.CreateClientPipe(h, server.Name()), 0);
        CVESKMsgGenAck message;
        message.BuildBody([&](CVESKDataStream& s, bool commit) {
            for (int32_t i = 0; i < c.bodyBytes; ++i) {
                // A position-dependent pattern, so a dropped, repeated or reordered byte changes
                // the body the server reads.
                const uint8_t b = static_cast<uint8_t>(i * 31 + 7);
                s.WriteData(&b, 1, commit);
            }
        });
        EXPECT_EQ(GlobalFunction::SendMessageOnPipe(base, h, message, c.timeoutMs), 0)
            << c.bodyBytes;
        CVESKMsgRequestEnd end;
        EXPECT_EQ(GlobalFunction::SendMessageOnPipe(base, h, end, c.timeoutMs), 0);
        ASSERT_TRUE(server.WaitServed(1));
        CNamedPipeBase::ClosePipe(h);

        uint8_t expectedHeader[vesk::kHeaderBytes];
        vesk::EncodeHeader(message.Header(), expectedHeader);
        // raw holds the header bytes exactly as read; they must match EncodeHeader of the header
        // that was sent.
        EXPECT_EQ(raw, Bytes(expectedHeader, expectedHeader + vesk::kHeaderBytes)) << c.bodyBytes;
        EXPECT_EQ(got.BodyLength, c.bodyBytes);
        EXPECT_EQ(body, Bytes(message.Body().GetData(), message.Body().GetData() + c.bodyBytes))
            << c.bodyBytes;
        EXPECT_EQ(next, EndMarkerBytes()) << c.bodyBytes;
    }
}

TEST(PipeBase, ReadThatNeverCompletesIsCancelledAtTheTimeout) {
    testutil::LogCapture capture;
    // The script writes nothing, so the read can end only by its time-out.
    TestPipeServer server([&](ServerConnection& c, int) { c.PeerClosed(); });
    CNamedPipeBase base;
    PipeHandle h = InvalidPipeHandle();
    ASSERT_EQ(base.CreateClientPipe(h, server.Name()), 0);
    uint8_t buffer[24];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(base.ReceiveData(h, sizeof buffer, buffer, 200), -1);
    // Checking 150 rather than 200 ms leaves room for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_TRUE(capture.Contains(
        L"CNamedPipeBase::Read()",
        L"Cancelled Io on Named Pipe due to expiration of the timeout while reading."));
    EXPECT_TRUE(capture.Contains(L"CNamedPipeBase::ReceiveData()",
                                 L"Fail to Read. Closed the handle to the read overlap event."));
    CNamedPipeBase::ClosePipe(h);
    EXPECT_EQ(h, InvalidPipeHandle());
}

// A time-out of 0 sets no limit, so only the stop event, set from another thread after 150 ms,
// ends the read; the cancel is logged with error 0xffffffff.
TEST(PipeBase, StopEventEndsAnUnlimitedRead) {
    testutil::LogCapture capture;
    TestPipeServer server([&](ServerConnection& c, int) { c.PeerClosed(); });
    platform::UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CNamedPipeBase base;
    base.SetStopEvent(stop.get());
    PipeHandle h = InvalidPipeHandle();
    ASSERT_EQ(base.CreateClientPipe(h, server.Name()), 0);
    std::thread setter([&] {
        ::Sleep(150);
        ::SetEvent(stop.get());
    });
    uint8_t buffer[4];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(base.ReceiveData(h, sizeof buffer, buffer, 0), -1);  // 0: no time limit
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    setter.join();
    EXPECT_TRUE(capture.Contains(L"CNamedPipeBase::Read()",
                                 L"Cancelled Io on Named Pipe due error 0xffffffff."));
    CNamedPipeBase::ClosePipe(h);
}

// Server side of EchoRounds: sends back each 4-byte block it reads.
void EchoBack(ServerConnection& c, int rounds) {
    // Stops at the first short read or failed write, after which the client's next receive fails.
    for (int i = 0; i < rounds; ++i) {
        uint8_t block[4];
        if (!c.ReadExact(block, sizeof block) || !c.WriteAll(block, sizeof block)) return;
    }
}

// Rounds of send-then-receive on one connection; each transfer leaves its
// event signalled for the next one that reuses it.
bool EchoRounds(CNamedPipeBase& base, PipeHandle h, int rounds, uint8_t seed) {
    for (int i = 0; i < rounds; ++i) {
        // Each block carries the seed and the round number, so a block from another thread or
        // another round fails the compare.
        const uint8_t out[4] = {seed, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 7};
        uint8_t in[4] = {};
        if (base.SendData(h, sizeof out, out, 5000) != 0 ||
            base.ReceiveData(h, sizeof in, in, 5000) != 0 || std::memcmp(in, out, sizeof in) != 0)
            return false;
    }
    return true;
}

// One base runs fifty echo rounds and a read that times out, then, on a second connection with the
// stop event installed, fifty more rounds and a read ended by that event; the waits of at least
// 150 and 100 ms show that no signalled event was left behind to end either read early.
TEST(PipeBase, EventReusedAcrossExchangesStillWaitsForTheTimeoutAndTheStopEvent) {
    constexpr int kRounds = 50;
    testutil::LogCapture capture;
    TestPipeServer server(
        [&](ServerConnection& c, int) {
            EchoBack(c, kRounds);
            c.PeerClosed();
        },
        2);
    platform::UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CNamedPipeBase base;

    PipeHandle h = InvalidPipeHandle();
    ASSERT_EQ(base.CreateClientPipe(h, server.Name()), 0);
    EXPECT_TRUE(EchoRounds(base, h, kRounds, 1));
    uint8_t buffer[4];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(base.ReceiveData(h, sizeof buffer, buffer, 200), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_TRUE(capture.Contains(
        L"CNamedPipeBase::Read()",
        L"Cancelled Io on Named Pipe due to expiration of the timeout while reading."));
    CNamedPipeBase::ClosePipe(h);

    // The cancelled read must not leave the event unusable or set for the next one.
    base.SetStopEvent(stop.get());
    ASSERT_EQ(base.CreateClientPipe(h, server.Name()), 0);
    EXPECT_TRUE(EchoRounds(base, h, kRounds, 2));
    std::thread setter([&] {
        ::Sleep(150);
        ::SetEvent(stop.get());
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(base.ReceiveData(h, sizeof buffer, buffer, 0), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    setter.join();
    EXPECT_TRUE(capture.Contains(L"CNamedPipeBase::Read()",
                                 L"Cancelled Io on Named Pipe due error 0xffffffff."));
    CNamedPipeBase::ClosePipe(h);
}

// Four threads, each with its own server and base, echo 200 rounds at once; a thread counts as
// passed only if every block came back intact.
TEST(PipeBase, ThreadsTransferringAtOnceNeverWakeOnAnotherThreadsCompletion) {
    constexpr int kThreads = 4, kRounds = 200;
    std::atomic<int> passed{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.emplace_back([&passed, t] {
            TestPipeServer server([](ServerConnection& c, int) {
                EchoBack(c, kRounds);
                c.PeerClosed();
            });
            CNamedPipeBase base;
            PipeHandle h = InvalidPipeHandle();
            if (base.CreateClientPipe(h, server.Name()) != 0) return;
            if (EchoRounds(base, h, kRounds, static_cast<uint8_t>(t))) ++passed;
            CNamedPipeBase::ClosePipe(h);
        });
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(passed.load(), kThreads);
}

// Sending 0 bytes from a null buffer returns 0 and sends nothing, so the server's exact 70000-byte
// read sees only the large block; a receive of -1 bytes likewise returns 0.
TEST(PipeBase, TransfersMoveExactCountsAndZeroCountsNothing) {
    Bytes got;
    TestPipeServer server([&](ServerConnection& c, int) {
        got.assign(70000, 0);
        if (!c.ReadExact(got.data(), 70000)) got.clear();
        c.WriteBytes({1, 2, 3});
        c.PeerClosed();
    });
    CNamedPipeBase base;
    PipeHandle h = InvalidPipeHandle();
    ASSERT_EQ(base.CreateClientPipe(h, server.Name()), 0);
    Bytes big(70000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(base.SendData(h, 0, nullptr, 1000), 0);
    EXPECT_EQ(base.SendData(h, static_cast<int32_t>(big.size()), big.data(), 5000), 0);
    uint8_t three[3] = {};
    EXPECT_EQ(base.ReceiveData(h, 3, three, 5000), 0);
    EXPECT_EQ(three[2], 3);
    EXPECT_EQ(base.ReceiveData(h, -1, three, 1000), 0);
    CNamedPipeBase::ClosePipe(h);
    server.Stop();
    EXPECT_EQ(got, big);
}

// Access denied, error 5, ends the open at once: one attempt, -1, and the handle set to
// InvalidPipeHandle even though it started as null.
TEST(PipeBase, AccessDeniedStopsAfterOneAttempt) {
    testutil::LogCapture capture;
    OpenSpy spy(ERROR_ACCESS_DENIED);
    CNamedPipeBase base;
    PipeHandle h = nullptr;
    EXPECT_EQ(base.CreateClientPipe(h, testutil::UniquePipeName()), -1);
    EXPECT_EQ(h, InvalidPipeHandle());
    EXPECT_EQ(OpenSpy::attempts.load(), 1);
    EXPECT_TRUE(
        capture.Contains(L"CNamedPipeBase::CreateClientPipe()", L"Failed to CreateFile 5."));
}

// With no server each open fails with error 2 and is retried: ten attempts, the budget's floor,
// with a 100 ms pause between them, after which Require logs its own line at level word 2.
TEST(PipeBase, NoServerUsesTheWholeBudgetThenBothLinesAppear) {
    testutil::LogCapture capture;
    OpenSpy spy;  // real opens on a name nobody serves
    CNamedPipeClient client;
    CVESKMsgGenAck request;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Require(request, testutil::UniquePipeName()), nullptr);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(OpenSpy::attempts.load(), 10);
    EXPECT_GE(elapsed, std::chrono::milliseconds(850));  // nine 100 ms pauses between ten tries
    EXPECT_TRUE(
        capture.Contains(L"CNamedPipeBase::CreateClientPipe()", L"Failed to CreateFile 2."));
    const auto lines = capture.Lines();
    bool requireLine = false;
    for (const auto& l : lines)
        if (l.tag == L"CNamedPipeClient::Require" &&
            l.message == L"ERROR: Unable to create client pipe.") {
            requireLine = true;
            EXPECT_EQ(l.levelWord, 2u);
        }
    EXPECT_TRUE(requireLine);
}

// Worked cases: 3 and 0 are raised to 10, while 121, 36000 and 0x7FFFFFFF are lowered to 120, each
// with one error line naming the configured value; 10, 25 and 120 are used as given with no line.
// The number of attempts equals the resulting budget.
TEST(PipeBase, RetryBudgetComesFromTheRegistryWithAFloorOfTenAndACeiling) {
    const struct {
        DWORD configured;
        int expectedAttempts;
        size_t errorLines;
    } cases[] = {{3, 10, 1},    {25, 25, 0},   {0, 10, 1},      {10, 10, 0},
                 {120, 120, 0}, {121, 120, 1}, {36000, 120, 1}, {0x7FFFFFFF, 120, 1}};
    for (const auto& c : cases) {
        testutil::LogCapture capture;
        ScopedRetryBudget budget(c.configured);
        // A busy answer for a name nobody serves: WaitNamedPipeW returns at once,
        // so the attempts are counted without their one-second waits.
        OpenSpy spy(ERROR_PIPE_BUSY);
        CNamedPipeBase base;
        PipeHandle h = InvalidPipeHandle();
        EXPECT_EQ(base.CreateClientPipe(h, testutil::UniquePipeName()), -1);
        EXPECT_EQ(OpenSpy::attempts.load(), c.expectedAttempts) << c.configured;
        size_t errors = 0;
        for (const auto& l : capture.Lines()) {
            if (l.levelWord != logging::kErrorWord) continue;
            ++errors;
            EXPECT_EQ(l.tag, L"CNamedPipeBase::CreateClientPipe()");
            EXPECT_EQ(l.message,
                      L"NamedPipeTimeOutSecs registry value (" + std::to_wstring(c.configured) +
                          (c.configured < 10 ? L") is too small. Resetting to 10 secs "
                                             : L") is too large. Resetting to 120 secs "));
        }
        EXPECT_EQ(errors, c.errorLines) << c.configured;
        // Error 231, the busy answer the spy injects, is what the failed attempt logs.
        EXPECT_TRUE(
            capture.Contains(L"CNamedPipeBase::CreateClientPipe()", L"Failed to CreateFile 231."));
    }
}

// The budget's key is kept open between connections; removing the key and
// creating it again must still be seen by the next connection.
TEST(PipeBase, RetryBudgetFollowsTheKeyWhenItIsRemovedAndCreatedAgain) {
    // A fresh base and a busy spy on every call, so the count shows the budget read for that one
    // connection.
    auto attemptsNow = [] {
        OpenSpy spy(ERROR_PIPE_BUSY);
        CNamedPipeBase base;
        PipeHandle h = InvalidPipeHandle();
        base.CreateClientPipe(h, testutil::UniquePipeName());
        return OpenSpy::attempts.load();
    };
    auto setBudget = [](DWORD value) {
        platform::UniqueRegKey key;
        return ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, BudgetKey().c_str(), 0, nullptr, 0,
                                 KEY_WRITE | KEY_WOW64_64KEY, nullptr, key.put(),
                                 nullptr) == ERROR_SUCCESS &&
               ::RegSetValueExW(key.get(), L"NamedPipeTimeOutSecs", 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&value),
                                sizeof value) == ERROR_SUCCESS;
    };
    auto removeKey = [] {
        return ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, BudgetKey().c_str(), KEY_WOW64_64KEY, 0) ==
               ERROR_SUCCESS;
    };
    ASSERT_TRUE(setBudget(25));
    EXPECT_EQ(attemptsNow(), 25);
    ASSERT_TRUE(setBudget(15));  // changed while held
    EXPECT_EQ(attemptsNow(), 15);
    ASSERT_TRUE(removeKey());
    // With the key gone, the budget falls back to the floor of 10 and stays there until the key
    // exists again.
    EXPECT_EQ(attemptsNow(), 10);
    EXPECT_EQ(attemptsNow(), 10);  // still missing
    ASSERT_TRUE(setBudget(30));
    EXPECT_EQ(attemptsNow(), 30);
    // Removed and created again between connections: the key held open earlier is no longer the
    // live one, yet 12 must be seen.
    ASSERT_TRUE(removeKey());
    ASSERT_TRUE(setBudget(12));
    EXPECT_EQ(attemptsNow(), 12);
    EXPECT_TRUE(removeKey());
}

// The holder opens the pipe first, so the base's opens find it busy until the holder closes it 200
// ms later; at least two attempts show a retry, and the second scripted connection serves the
// base.
TEST(PipeBase, BusyPipeIsRetriedUntilTheInstanceFrees) {
    std::atomic<bool> secondServed{false};
    TestPipeServer server(
        [&](ServerConnection& c, int index) {
            if (index == 0) {
                c.PeerClosed();
            } else {
                secondServed = true;
            }
        },
        2);
    // The only instance is taken by a plain client for a moment.
    platform::UniqueFile holder(::CreateFileW(server.Name().c_str(), GENERIC_READ | GENERIC_WRITE,
                                              0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.valid());
    OpenSpy spy;
    std::thread release([&] {
        ::Sleep(200);
        holder.reset();
    });
    CNamedPipeBase base;
    PipeHandle h = InvalidPipeHandle();
    EXPECT_EQ(base.CreateClientPipe(h, server.Name()), 0);
    release.join();
    EXPECT_GE(OpenSpy::attempts.load(), 2);
    CNamedPipeBase::ClosePipe(h);
    server.Stop();
}

// The session is appended in lower-case hex without leading zeros: 0x1a gives "-1a", 0xFFFFFFFF
// gives "-ffffffff".
TEST(MonitorPipe, NameCarriesTheSessionInLowerCaseHex) {
    const struct {
        uint32_t session;
        const wchar_t* name;
    } cases[] = {{0, L"\\\\.\\pipe\\VESKMON_NamedPipe-0"},
                 {1, L"\\\\.\\pipe\\VESKMON_NamedPipe-1"},
                 {0x1a, L"\\\\.\\pipe\\VESKMON_NamedPipe-1a"},
                 {0xFFFFFFFF, L"\\\\.\\pipe\\VESKMON_NamedPipe-ffffffff"}};
    for (const auto& c : cases) EXPECT_EQ(pipe_transport::MonitorPipeName(c.session), c.name);
}

// Constructing and then destroying a client and a monitor built on it must trace in order: the
// base, then the client, then the monitor, and destruction in reverse.
TEST(LoadTimeObjects, ClientAndMonitorTraceConstructionAndDestructionInOrder) {
    testutil::LogCapture capture;
    {
        CNamedPipeClient client;
        CVeskMonitorAPI monitor(client);
    }
    std::vector<std::wstring> seen;
    for (const auto& l : capture.Lines()) {
        EXPECT_EQ(l.levelWord, 4u);
        EXPECT_EQ(l.component, 1);
        seen.push_back(l.tag + L" " + l.message);
    }
    EXPECT_EQ(seen, (std::vector<std::wstring>{
                        L"CNamedPipeBase::CNamedPipeBase Enter",
                        L"CNamedPipeClient::CNamedPipeClient Enter/Exit",
                        L"CVeskMonitorAPI::CVeskMonitorAPI Enter",
                        L"CVeskMonitorAPI::CVeskMonitorAPI Exit",
                        L"CVeskMonitorAPI::~CVeskMonitorAPI Enter/Exit",
                        L"CNamedPipeClient::~CNamedPipeClient Enter/Exit",
                        L"CNamedPipeBase::~CNamedPipeBase Enter",
                        L"CNamedPipeBase::~CNamedPipeBase Exit",
                    }));
}

}  // namespace
