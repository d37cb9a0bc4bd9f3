// pipe-exchange: one CNamedPipeClient::Require with a small request and reply
// against a local server, against the floor of the same bytes moved by raw
// overlapped calls on the same server (open, write the request frame, read
// reply header and body, write the end marker, close), every transfer
// bounded by a wait on one event that is created once and reused, as the
// client reuses its transfer events. Plain blocking calls are timed too, for
// reference only.
#include "bench_common.h"
#include "common/trusted_server.h"
#include "core/vesk_catalogue.h"
#include "pipe/named_pipe_client.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/library_startup.h"

#include <cstring>
#include <string>
#include <thread>

namespace {

const std::wstring kPipe = L"\\\\.\\pipe\\zozad_bench_" + std::to_wstring(::GetCurrentProcessId());

bool ReadAll(HANDLE h, void* p, DWORD n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
        DWORD got = 0;
        if (!::ReadFile(h, b, n, &got, nullptr) || got == 0) return false;
        b += got;
        n -= got;
    }
    return true;
}
bool WriteAll(HANDLE h, const void* p, DWORD n) {
    DWORD put = 0;
    return ::WriteFile(h, p, n, &put, nullptr) && put == n;
}

void Frame(int32_t id, int32_t bodyLength, uint8_t (&raw)[vesk::kHeaderBytes]) {
    vesk::VESKMsgHeader h;
    h.MessageId = id;
    h.BodyLength = bodyLength;
    h.Checksum = static_cast<int32_t>(vesk::HeaderChecksum(h));
    vesk::EncodeHeader(h, raw);
}

// One instance per thread; each serves connections one after another, so a
// second instance is always listening while the first re-arms.
// The reply goes out as the service sends it: header and body in one write.
void ServeForever(HANDLE pipe) {
    uint8_t replyHeader[vesk::kHeaderBytes];
    const uint8_t replyBody[8] = {0, 0, 0, 0, 42, 0, 0, 0};
    Frame(1165, sizeof replyBody, replyHeader);
    uint8_t reply[sizeof replyHeader + sizeof replyBody];
    std::memcpy(reply, replyHeader, sizeof replyHeader);
    std::memcpy(reply + sizeof replyHeader, replyBody, sizeof replyBody);
    for (;;) {
        if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
        uint8_t raw[vesk::kHeaderBytes];
        uint8_t body[256];
        if (ReadAll(pipe, raw, sizeof raw)) {
            const auto h = vesk::DecodeHeader(raw);
            if (h.BodyLength >= 0 && h.BodyLength <= 256 &&
                ReadAll(pipe, body, static_cast<DWORD>(h.BodyLength)) &&
                WriteAll(pipe, reply, sizeof reply) && ReadAll(pipe, raw, sizeof raw)) {
                uint8_t more;
                ReadAll(pipe, &more, 1);  // returns once the client has closed
            }
        }
        ::DisconnectNamedPipe(pipe);
    }
}

// The floor: what a time-bounded exchange cannot do without (an overlapped
// handle, each transfer started, waited for on the reused event when pending,
// collected).
bool RawOverlappedExchange(HANDLE event, const uint8_t (&reqHeader)[24], const uint8_t* reqBody,
                           DWORD reqBodyLength) {
    platform::UniqueFile h;
    for (int i = 0; i < 100; ++i) {
        h.reset(::CreateFileW(kPipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        if (h || ::GetLastError() != ERROR_PIPE_BUSY) break;
        ::WaitNamedPipeW(kPipe.c_str(), 1000);
    }
    if (!h) return false;
    uint8_t frame[vesk::kHeaderBytes + 64];
    if (reqBodyLength > 64) return false;
    std::memcpy(frame, reqHeader, vesk::kHeaderBytes);
    std::memcpy(frame + vesk::kHeaderBytes, reqBody, reqBodyLength);
    uint8_t endMarker[vesk::kHeaderBytes];
    Frame(1007, 0, endMarker);
    uint8_t header[vesk::kHeaderBytes];
    uint8_t body[64];
    if (!bench::Bounded(h.get(), event, true, frame, vesk::kHeaderBytes + reqBodyLength) ||
        !bench::Bounded(h.get(), event, false, header, 24))
        return false;
    const auto rh = vesk::DecodeHeader(header);
    if (rh.BodyLength < 0 || rh.BodyLength > 64 ||
        !bench::Bounded(h.get(), event, false, body, static_cast<DWORD>(rh.BodyLength)))
        return false;
    return bench::Bounded(h.get(), event, true, endMarker, sizeof endMarker);
}

// For reference only (printed on stderr): plain blocking calls, no time bound.
bool RawExchange(const uint8_t (&reqHeader)[24], const uint8_t* reqBody, DWORD reqBodyLength) {
    platform::UniqueFile h;
    for (int i = 0; i < 100; ++i) {
        h.reset(::CreateFileW(kPipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr));
        if (h || ::GetLastError() != ERROR_PIPE_BUSY) break;
        ::WaitNamedPipeW(kPipe.c_str(), 1000);
    }
    if (!h) return false;
    uint8_t endMarker[vesk::kHeaderBytes];
    Frame(1007, 0, endMarker);
    uint8_t header[vesk::kHeaderBytes];
    uint8_t body[64];
    if (!WriteAll(h.get(), reqHeader, 24) || !WriteAll(h.get(), reqBody, reqBodyLength) ||
        !ReadAll(h.get(), header, 24))
        return false;
    const auto rh = vesk::DecodeHeader(header);
    if (rh.BodyLength < 0 || rh.BodyLength > 64 ||
        !ReadAll(h.get(), body, static_cast<DWORD>(rh.BodyLength)))
        return false;
    return WriteAll(h.get(), endMarker, sizeof endMarker);
}

}  // namespace

int main() {
    policy::StartLibrary();
    for (int i = 0; i < 2; ++i) {
        HANDLE pipe = ::CreateNamedPipeW(kPipe.c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, 2,
                                         4096, 4096, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            std::printf("bench pipe-exchange: cannot create the server pipe (%lu)\n",
                        ::GetLastError());
            return 1;
        }
        std::thread(ServeForever, pipe).detach();  // ends with the process
    }

    // The server is this process: the client talks to it as to the service
    // (and checks it on every exchange, as it checks the service).
    const testutil::TrustServerProcess trust(::GetCurrentProcessId());
    CNamedPipeClient client;
    const platform::UniqueHandle floorEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    constexpr int kRuns = 300;
    std::vector<double> ours, floor, blocking;
    int failures = 0;
    for (int run = 0; run < kRuns + 10; ++run) {
        CVESKMsgConfigGetIntValue request;
        request.BuildBody([](CVESKDataStream& s, bool commit) {
            s.WriteInt(0, commit);
            s.WriteWString(L"A", commit);
            s.WriteWString(L"V", commit);
            s.WriteInt(0, commit);
        });
        request.FinalizeHeader();
        uint8_t reqHeader[vesk::kHeaderBytes];
        vesk::EncodeHeader(request.Header(), reqHeader);
        auto runOurs = [&] {
            const auto start = bench::Clock::now();
            if (!client.Require(request, kPipe)) ++failures;
            return bench::MicrosSince(start);
        };
        auto runFloor = [&] {
            const auto start = bench::Clock::now();
            if (!RawOverlappedExchange(floorEvent.get(), reqHeader, request.Body().GetData(),
                                       static_cast<DWORD>(request.Body().GetLength())))
                ++failures;
            return bench::MicrosSince(start);
        };
        auto runBlocking = [&] {
            const auto start = bench::Clock::now();
            if (!RawExchange(reqHeader, request.Body().GetData(),
                             static_cast<DWORD>(request.Body().GetLength())))
                ++failures;
            return bench::MicrosSince(start);
        };
        // Rotate the order so that no side always follows the same one.
        double o, f, b;
        switch (run % 3) {
            case 0:
                o = runOurs();
                f = runFloor();
                b = runBlocking();
                break;
            case 1:
                f = runFloor();
                b = runBlocking();
                o = runOurs();
                break;
            default:
                b = runBlocking();
                o = runOurs();
                f = runFloor();
                break;
        }
        if (run >= 10) {
            ours.push_back(o);
            floor.push_back(f);
            blocking.push_back(b);
        }
    }
    if (failures) std::printf("pipe-exchange: %d failed exchanges\n", failures);
    std::fprintf(stderr, "pipe-exchange reference: median with plain blocking calls %.1f us\n",
                 bench::Median(blocking));
    bench::Report("pipe-exchange", ours, floor, 1.10);
    return 0;
}
