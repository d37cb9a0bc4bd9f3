// vault-throughput: reads per second (GetIntValue of the store of kind 1, as
// the library makes it: CConfigInfFile -> CUtilsAPI -> CNamedPipeClient ->
// VESKAccess.exe) with 1, 4 and 16 client threads, against the same number of
// client threads exchanging the same request bytes by raw overlapped calls
// with a trivial echo server: a process of its own serving a pipe of the same
// kind (byte mode, overlapped, the same buffer sizes and number of waiting
// instances) with as many threads as the service's workers, and answering
// every request at once with a reply of the read's size. The ratio of the two
// throughputs is printed for every client count; the goal (>= 0.80) applies
// at 16 clients. Writes per second (SetIntValue of kind 1, each acknowledged
// only once its journal record is flushed) are reported beside it.
#include "bench_common.h"
#include "bench_vault_exchange.h"
#include "common/service_harness.h"
#include "common/temp_dir.h"
#include "core/vesk_catalogue.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/library_startup.h"
#include "vesk/config_file.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace Device::Config;

constexpr int kServerThreads = 16;      // the service's workers, and the echo server's threads
constexpr int kInstancesPerThread = 4;  // 64 waiting instances, as the service keeps
constexpr DWORD kBufferBytes = 64 * 1024;
// Short rounds, ours and the echo server's taking turns: the machine is shared
// and its load drifts within seconds.
constexpr int kRounds = 7, kWriteRounds = 3;
constexpr double kRoundSeconds = 0.3;
const std::wstring kKey = L"Bench\\Throughput";

// ---- the echo server (runs in a child process) ------------------------------

struct EchoSlot {
    platform::UniqueFile pipe;
    platform::UniqueHandle connected{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED ov{};
};

bool Arm(const std::wstring& name, EchoSlot& slot) {
    if (!slot.pipe)
        slot.pipe.reset(::CreateNamedPipeW(
            name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0, nullptr));
    if (!slot.pipe) return false;
    slot.ov = OVERLAPPED{};
    slot.ov.hEvent = slot.connected.get();
    ::ResetEvent(slot.connected.get());
    if (::ConnectNamedPipe(slot.pipe.get(), &slot.ov)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) ::SetEvent(slot.connected.get());
    return error == ERROR_IO_PENDING || error == ERROR_PIPE_CONNECTED;
}

// Request in, the typed read's reply out, the client's end marker in.
void Answer(HANDLE pipe, HANDLE io) {
    uint8_t raw[vesk::kHeaderBytes], body[4096];
    if (!bench::Bounded(pipe, io, false, raw, sizeof raw)) return;
    const auto h = vesk::DecodeHeader(raw);
    if (h.BodyLength < 0 || h.BodyLength > static_cast<int32_t>(sizeof body) ||
        (h.BodyLength > 0 &&
         !bench::Bounded(pipe, io, false, body, static_cast<DWORD>(h.BodyLength))))
        return;
    uint8_t reply[vesk::kHeaderBytes + 8] = {};
    vesk::VESKMsgHeader rh;
    rh.MessageId = CVESKMsgConfigGetIntValueAck::kId;
    rh.BodyLength = 8;
    rh.Checksum = static_cast<int32_t>(vesk::HeaderChecksum(rh));
    uint8_t encoded[vesk::kHeaderBytes];
    vesk::EncodeHeader(rh, encoded);
    std::memcpy(reply, encoded, sizeof encoded);
    reply[vesk::kHeaderBytes + 4] = 42;
    if (bench::Bounded(pipe, io, true, reply, sizeof reply))
        bench::Bounded(pipe, io, false, raw, sizeof raw);
}

void EchoThread(const std::wstring& name, HANDLE stop) {
    EchoSlot slots[kInstancesPerThread];
    platform::UniqueHandle io(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE waits[kInstancesPerThread + 1] = {stop};
    for (int i = 0; i < kInstancesPerThread; ++i) {
        if (!Arm(name, slots[i])) return;
        waits[i + 1] = slots[i].connected.get();
    }
    for (;;) {
        const DWORD w = ::WaitForMultipleObjects(kInstancesPerThread + 1, waits, FALSE, INFINITE);
        if (w == WAIT_OBJECT_0 || w > WAIT_OBJECT_0 + kInstancesPerThread) break;
        EchoSlot& slot = slots[w - WAIT_OBJECT_0 - 1];
        Answer(slot.pipe.get(), io.get());
        ::DisconnectNamedPipe(slot.pipe.get());
        if (!Arm(name, slot)) break;
    }
    for (auto& slot : slots) {
        ::CancelIoEx(slot.pipe.get(), &slot.ov);
        DWORD unused = 0;
        ::GetOverlappedResult(slot.pipe.get(), &slot.ov, &unused, TRUE);
    }
}

int RunEchoServer(const std::wstring& name, const std::wstring& stopName) {
    platform::UniqueHandle stop(::OpenEventW(SYNCHRONIZE, FALSE, stopName.c_str()));
    if (!stop) return 2;
    std::vector<std::thread> threads;
    for (int i = 0; i < kServerThreads; ++i) threads.emplace_back(EchoThread, name, stop.get());
    for (auto& t : threads) t.join();
    return 0;
}

class EchoServer {
  public:
    bool Start() {
        pipe_ = L"\\\\.\\pipe\\zozad_bench_echo_" + std::to_wstring(::GetCurrentProcessId());
        return process_.Start(
            L"\"" + testutil::ThisExe() + L"\" --echo " + pipe_ + L" " + process_.stopEvent(), L"",
            pipe_, true);
    }
    const std::wstring& pipe() const { return pipe_; }

  private:
    std::wstring pipe_;
    testutil::ServerProcess process_;
};

// ---- clients ----------------------------------------------------------------

// The bytes the library sends for GetIntValue(HKLM, kKey, "V") of kind 1.
std::vector<uint8_t> ReadRequestFrame() {
    CVESKMsgConfigGetIntValue request;
    request.BuildBody([&](CVESKDataStream& s, bool commit) {
        s.WriteInt(HKEY_LOCAL_MACHINE_ROOT, commit);
        s.WriteWString(kKey, commit);
        s.WriteWString(L"V", commit);
        s.WriteInt(kStoreVault1, commit);
    });
    request.FinalizeHeader();
    return bench::WireFrame(request);
}

// Operations per second of `clients` threads that each call `op(thread)`
// until the round's time is up; failed operations are counted in `failures`.
template <class Op>
double Throughput(int clients, Op&& op, std::atomic<int>& failures) {
    std::atomic<bool> go{false};
    std::atomic<long> done{0};
    const auto length = std::chrono::duration_cast<bench::Clock::duration>(
        std::chrono::duration<double>(kRoundSeconds));
    std::vector<std::thread> threads;
    bench::Clock::time_point start;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            while (!go.load()) std::this_thread::yield();
            const auto end = start + length;
            long n = 0;
            while (bench::Clock::now() < end) {
                if (op(c))
                    ++n;
                else
                    ++failures;
            }
            done += n;
        });
    start = bench::Clock::now();
    go = true;
    for (auto& t : threads) t.join();
    return done.load() / (bench::MicrosSince(start) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--echo") {
        const std::string pipe = argv[2], stop = argv[3];
        return RunEchoServer(std::wstring(pipe.begin(), pipe.end()),
                             std::wstring(stop.begin(), stop.end()));
    }
    policy::StartLibrary();
    testutil::TempDir dir;
    testutil::ServiceProcess service(dir.path());
    EchoServer echo;
    if (!service.Start(L"--workers " + std::to_wstring(kServerThreads), true) || !echo.Start()) {
        std::printf("bench vault-throughput: cannot start VESKAccess.exe or the echo server\n");
        return 1;
    }
    CConfigInfFile store(kStoreVault1);
    if (store.SetIntValue(HKEY_LOCAL_MACHINE_ROOT, kKey, L"V", 42) != kConfigOk) {
        std::printf("bench vault-throughput: cannot write the value to read\n");
        return 1;
    }
    const std::vector<uint8_t> frame = ReadRequestFrame();
    std::vector<platform::UniqueHandle> events;
    for (int i = 0; i < 16; ++i) events.emplace_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));

    std::atomic<int> failures{0};
    auto read = [&](int) {
        int32_t v = 0;
        return store.GetIntValue(HKEY_LOCAL_MACHINE_ROOT, kKey, L"V", v) == kConfigOk && v == 42;
    };
    auto floorRead = [&](int c) {
        return bench::RawVaultExchange(echo.pipe().c_str(), events[c].get(), frame);
    };
    std::vector<int32_t> written(16);  // each client writes a value of its own
    auto write = [&](int c) {
        return store.SetIntValue(HKEY_LOCAL_MACHINE_ROOT, kKey, L"W" + std::to_wstring(c),
                                 ++written[c]) == kConfigOk;
    };

    std::string detail = "reads/s through the client vs the echo server:";
    std::string writes = "writes/s of kind 1:";
    double ratioAt16 = 0;
    for (int clients : {1, 4, 16}) {
        std::vector<double> ours, floor, writesPerSecond;
        for (int round = 0; round < kRounds; ++round) {
            const auto t = bench::TimeAlternating(
                round, [&] { return Throughput(clients, read, failures); },
                [&] { return Throughput(clients, floorRead, failures); });
            ours.push_back(t.ours);
            floor.push_back(t.floor);
        }
        for (int round = 0; round < kWriteRounds; ++round)
            writesPerSecond.push_back(Throughput(clients, write, failures));
        const double o = bench::Median(ours), f = bench::Median(floor);
        const double ratio = f > 0 ? o / f : 0;
        if (clients == 16) ratioAt16 = ratio;
        char part[160];
        std::snprintf(part, sizeof part, "%s %d client%s %.0f vs %.0f ratio=%.2f",
                      clients == 1 ? "" : ";", clients, clients == 1 ? "" : "s", o, f, ratio);
        detail += part;
        std::snprintf(part, sizeof part, "%s %d client%s %.0f", clients == 1 ? "" : ",", clients,
                      clients == 1 ? "" : "s", bench::Median(writesPerSecond));
        writes += part;
    }
    std::printf(
        "bench vault-throughput: ratio=%.2f goal>=0.80 %s (%s; %s; medians of %d and %d "
        "rounds of %.1f s; %d failed)\n",
        ratioAt16, ratioAt16 >= 0.80 ? "MET" : "MISSED", detail.c_str(), writes.c_str(), kRounds,
        kWriteRounds, kRoundSeconds, failures.load());
    return 0;
}
