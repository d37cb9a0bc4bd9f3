#include "vault_service/pipe_server.h"

#include "core/event_fields.h"
#include "core/service_contract.h"
#include "core/vesk_catalogue.h"
#include "core/write_log.h"
#include "log/event_report.h"
#include "pipe/overlapped_transfer.h"
#include "platform/token_user.h"
#include "vault/request_handler.h"
#include "vault_service/caller_identity.h"

#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <vector>

namespace veskaccess {

namespace {

constexpr int32_t kLog = logging::kVESKAccess;
constexpr uint32_t kBufferBytes = 64 * 1024;

// 0x12019b: read, write and synchronise, without FILE_CREATE_PIPE_INSTANCE
// (an instance of their own would let a caller pose as the service).
constexpr wchar_t kPipeSecuritySddl[] =
    L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x12019b;;;IU)(A;;0x12019b;;;SU)";

using pipe_transport::TransferResult;
// Moves all `n` bytes by `deadline` (GetTickCount64 time).
TransferResult Transfer(bool write, HANDLE pipe, HANDLE ev, HANDLE stop, uint8_t* p, size_t n,
                        ULONGLONG deadline) {
    return pipe_transport::TransferAll(write, pipe, ev, stop, p, n, kBufferBytes, deadline);
}

const wchar_t* Describe(TransferResult io) {
    switch (io) {
        case TransferResult::kTimedOut:
            return L"timed out";
        case TransferResult::kStopped:
            return L"stopped";
        default:
            return L"failed";
    }
}

// The user a process runs as (its SID as text); empty when it cannot be told
// (memory running out included).
std::wstring ProcessUser(uint32_t processId) noexcept {
    const platform::UniqueHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    return platform::ProcessUserSidText(process.get());
}

struct BufferDeleter {
    void operator()(uint8_t* p) const noexcept { CVESKBinaryData::FreeBuffer(p); }
};

}  // namespace

void ReportStartFailureEvent(const wchar_t* tag, const wchar_t* message) noexcept {
    const logging::EventLogCalls& calls = *logging::EventLogCallsSeam().Get();
    const platform::UniqueEventSource source(
        calls.registerEventSource(nullptr, vesk::contract::kServiceName),
        calls.deregisterEventSource);
    if (!source) return;
    const wchar_t* strings[2] = {tag, message};
    calls.reportEvent(source.get(), EVENTLOG_ERROR_TYPE, 0, logging::kEventIdTagAndMessage, nullptr,
                      2, 0, strings, nullptr);
}

namespace {
void NoFault() {}
}  // namespace

zozad::Seam<CVaultPipeServer::ConnectionFault>& CVaultPipeServer::ConnectionFaultSeam() noexcept {
    static zozad::Seam<ConnectionFault> seam(&NoFault);
    return seam;
}

const wchar_t* const CVaultPipeServer::kPipeSecurity = kPipeSecuritySddl;

zozad::Seam<CVaultPipeServer::CallerReader>& CVaultPipeServer::CallerReaderSeam() noexcept {
    static zozad::Seam<CallerReader> seam(&ReadPipeCaller);
    return seam;
}

namespace {
// The caller at the other end of a connection, read from the pipe the first
// time the request asks.
class PipeCaller final : public CallerSource {
  public:
    explicit PipeCaller(HANDLE pipe) : pipe_(pipe) {}
    const Caller& Get() override {
        if (!read_) {
            CVaultPipeServer::CallerReaderSeam().Get()(pipe_, caller_);
            read_ = true;
        }
        return caller_;
    }

  private:
    HANDLE pipe_;
    bool read_ = false;
    Caller caller_;
};
}  // namespace

const CVaultPipeServer::PipeCalls& CVaultPipeServer::DefaultPipeCalls() noexcept {
    static const PipeCalls calls = {&::ConvertStringSecurityDescriptorToSecurityDescriptorW,
                                    &::CreateNamedPipeW};
    return calls;
}

zozad::Seam<const CVaultPipeServer::PipeCalls*>& CVaultPipeServer::PipeCallsSeam() noexcept {
    static zozad::Seam<const PipeCalls*> seam(&DefaultPipeCalls());
    return seam;
}

CVaultPipeServer::CVaultPipeServer(PipeServerOptions options, Handler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {}

CVaultPipeServer::~CVaultPipeServer() {
    Stop();
}

platform::UniqueFile CVaultPipeServer::CreateInstance(bool first) {
    SECURITY_ATTRIBUTES sa{sizeof sa, security_.get(), FALSE};
    // The first instance claims the name, so a second server cannot start
    // beside a running one.
    const DWORD open =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    // Clients on other machines are refused by the pipe itself.
    platform::UniqueFile pipe(PipeCallsSeam().Get()->createNamedPipe(
        options_.pipeName.c_str(), open,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0, &sa));
    if (!pipe)
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultPipeServer::CreateInstance",
                 L"Cannot create an instance of %s, error %d.", options_.pipeName.c_str(),
                 static_cast<int>(::GetLastError()));
    return pipe;
}

bool CVaultPipeServer::Start() {
    stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_ || options_.workers < 1 || options_.maxWorkers < 1) return false;
    // Without its descriptor the pipe would get the default one, which lets
    // others in: not serving at all is the safe outcome.
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!PipeCallsSeam().Get()->buildDescriptor(kPipeSecuritySddl, SDDL_REVISION_1, &raw,
                                                nullptr) ||
        !raw) {
        securityFailed_ = true;
        const std::wstring message =
            L"Cannot build the security descriptor of " + options_.pipeName + L", error " +
            std::to_wstring(::GetLastError()) + L"; the vault service does not start.";
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultPipeServer::Start", L"%s",
                 message.c_str());
        ReportStartFailureEvent(L"CVaultPipeServer::Start", message.c_str());
        return false;
    }
    security_.reset(raw);
    platform::UniqueFile first = CreateInstance(true);
    if (!first) return false;
    const int workers = std::min(options_.workers, options_.maxWorkers);
    try {
        const std::lock_guard<platform::SlimLock> lock(mutex_);
        threads_.reserve(static_cast<size_t>(std::max(workers, options_.maxWorkers)));
        threads_.emplace_back([this, p = std::make_shared<platform::UniqueFile>(std::move(first))] {
            Work(std::move(*p));
        });
        ++workerCount_;
        ++waiting_;
        for (int i = 1; i < workers; ++i) {
            threads_.emplace_back([this] { Work(platform::UniqueFile()); });
            ++workerCount_;
            ++waiting_;
        }
    } catch (const std::exception&) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultPipeServer::Start",
                 L"Cannot start the threads serving %s.", options_.pipeName.c_str());
        return false;
    }
    WriteLog(kLog, logging::kLevelResult, 0, __LINE__, L"CVaultPipeServer::Start",
             L"Serving %s with %d waiting instances and %d workers.", options_.pipeName.c_str(),
             std::min(options_.waitingInstances, workers), workers);
    return true;
}

void CVaultPipeServer::Stop() {
    if (stop_) ::SetEvent(stop_.get());
    {
        // No thread is added once this is set, so threads_ is ours below.
        const std::lock_guard<platform::SlimLock> lock(mutex_);
        stopping_ = true;
    }
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

bool CVaultPipeServer::AdmitLocked(Connection& connection) {
    // A connection whose process cannot be told is counted under 0.
    int& process = perProcess_[connection.process];
    int* user = connection.user.empty() ? nullptr : &perUser_[connection.user];
    if (process >= options_.maxPerProcess || (user && *user >= options_.maxPerUser)) {
        // The first refusal of a burst is logged, not every one.
        if (turnedAway_++ % 1000 == 0)
            WriteLog(
                kLog, logging::kLevelFailure, 0, __LINE__, L"CVaultPipeServer::Work",
                L"Turned a client away: process %d has %d connections (%s); %d turned away "
                L"so far.",
                static_cast<int>(connection.process), process,
                user && *user >= options_.maxPerUser ? L"its user has its share too" : L"its share",
                static_cast<int>(turnedAway_));
        if (process == 0) perProcess_.erase(connection.process);
        if (user && *user == 0) perUser_.erase(connection.user);
        return false;
    }
    ++process;
    if (user) ++*user;
    ++inService_;
    NoteLoadLocked();
    return true;
}

void CVaultPipeServer::NoteLoadLocked() {
    crowded_.store(inService_ * 4 >= options_.maxWorkers, std::memory_order_relaxed);
}

void CVaultPipeServer::ReleaseLocked(const Connection& connection) {
    --inService_;
    NoteLoadLocked();
    const auto p = perProcess_.find(connection.process);
    if (p != perProcess_.end() && --p->second <= 0) perProcess_.erase(p);
    if (connection.user.empty()) return;
    const auto u = perUser_.find(connection.user);
    if (u != perUser_.end() && --u->second <= 0) perUser_.erase(u);
}

void CVaultPipeServer::GrowLocked() {
    if (stopping_ || waiting_ >= options_.waitingInstances || workerCount_ >= options_.maxWorkers)
        return;
    try {
        threads_.emplace_back([this] { Work(platform::UniqueFile()); });
        ++workerCount_;
        ++waiting_;
    } catch (const std::exception&) {
        // No thread to be had: clients wait for a busy worker's instance instead.
    }
}

void CVaultPipeServer::Work(platform::UniqueFile pipe) {
    platform::UniqueHandle connected(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    platform::UniqueHandle ev(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!connected || !ev) {
        const std::lock_guard<platform::SlimLock> lock(mutex_);
        --waiting_;  // this worker does not serve
        return;
    }
    const HANDLE waits[2] = {stop_.get(), connected.get()};
    bool waiting = true;  // counted in waiting_
    auto setWaiting = [&](bool now) {
        if (now == waiting) return;
        const std::lock_guard<platform::SlimLock> lock(mutex_);
        waiting_ += now ? 1 : -1;
        waiting = now;
    };
    for (;;) {
        setWaiting(true);
        if (!pipe) pipe = CreateInstance(false);
        if (!pipe) {
            // No instance could be made: do not spin on a persistent fault.
            if (::WaitForSingleObject(stop_.get(), 100) != WAIT_TIMEOUT) break;
            continue;
        }
        OVERLAPPED ov{};
        ov.hEvent = connected.get();
        if (!::ConnectNamedPipe(pipe.get(), &ov)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_IO_PENDING) {
                const DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
                if (w != WAIT_OBJECT_0 + 1) {
                    // Stopping: the pending connect must end before its OVERLAPPED goes.
                    ::CancelIoEx(pipe.get(), &ov);
                    DWORD unused = 0;
                    ::GetOverlappedResult(pipe.get(), &ov, &unused, TRUE);
                    break;
                }
                DWORD unused = 0;
                if (!::GetOverlappedResult(pipe.get(), &ov, &unused, FALSE)) {
                    pipe.reset();  // e.g. the client came and went already
                    continue;
                }
            } else if (error != ERROR_PIPE_CONNECTED) {
                pipe.reset();
                continue;
            }
        }

        Connection connection;
        ULONG process = 0;
        if (::GetNamedPipeClientProcessId(pipe.get(), &process)) connection.process = process;
        // Who the process runs as costs a few system calls: only asked while
        // the pool is filling up, and without holding the lock.
        if (crowded_.load(std::memory_order_relaxed) && connection.process != 0)
            connection.user = ProcessUser(connection.process);
        bool crowded = false;
        bool admitted = false;
        {
            const std::lock_guard<platform::SlimLock> lock(mutex_);
            if (stopping_) break;
            try {
                admitted = AdmitLocked(connection);
            } catch (const std::exception&) {
                // Out of memory: this client is turned away, the others are not.
                ++dropped_;
            }
            if (admitted) {
                --waiting_;
                waiting = false;
                // Keep instances waiting for the next clients.
                GrowLocked();
                crowded = inService_ * 4 >= options_.maxWorkers * 3;
            }
        }
        if (admitted) {
            // Whatever goes wrong with one connection (memory too) ends that
            // connection only; the worker goes on with the next.
            try {
                ConnectionFaultSeam().Get()();
                ServeConnection(pipe.get(), ev.get(), crowded);
            } catch (const std::exception& e) {
                ++dropped_;
                WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultPipeServer::Work",
                         L"Dropped a client: %s.",
                         dynamic_cast<const std::bad_alloc*>(&e) ? L"out of memory"
                                                                 : L"an unexpected failure");
            } catch (...) {
                ++dropped_;
                WriteLog(kLog, logging::kErrorWord, 0, __LINE__, L"CVaultPipeServer::Work",
                         L"Dropped a client: an unexpected failure.");
            }
        }
        // The same instance waits for the next client; one that cannot be
        // disconnected is closed and made again.
        if (!::DisconnectNamedPipe(pipe.get())) pipe.reset();
        if (admitted) {
            const std::lock_guard<platform::SlimLock> lock(mutex_);
            ReleaseLocked(connection);
            ++waiting_;
            waiting = true;
        }
    }
    setWaiting(false);
}

void CVaultPipeServer::ServeConnection(HANDLE pipe, HANDLE ev, bool crowded) {
    const HANDLE stop = stop_.get();
    auto drop = [&](const wchar_t* what, TransferResult io) {
        ++dropped_;
        WriteLog(kLog, logging::kLevelFailure, 0, __LINE__, L"CVaultPipeServer::ServeConnection",
                 L"Dropped a client: %s %s.", what, Describe(io));
    };

    // One deadline for the whole request: a client that trickles its bytes
    // cannot keep the connection longer than one that sends nothing.
    const ULONGLONG requestDeadline = ::GetTickCount64() + options_.ioTimeoutMs;
    // While the pool is crowded a client gets little time to start talking.
    const ULONGLONG headerDeadline =
        crowded ? std::min(requestDeadline, ::GetTickCount64() + options_.crowdedHeaderTimeoutMs)
                : requestDeadline;
    uint8_t raw[vesk::kHeaderBytes];
    TransferResult io = Transfer(false, pipe, ev, stop, raw, sizeof raw, headerDeadline);
    if (io != TransferResult::kOk) return drop(L"reading the request header", io);
    const vesk::VESKMsgHeader header = vesk::DecodeHeader(raw);
    if (!CVESKMessage::VerifyHeader(header))
        return drop(L"request header checksum", TransferResult::kFailed);
    if (header.BodyLength < 0 || header.BodyLength > options_.maxBodyLength)
        return drop(L"request body length", TransferResult::kFailed);

    std::unique_ptr<uint8_t, BufferDeleter> body;
    if (header.BodyLength > 0) {
        // Memory follows the bytes that arrive, not the length a header
        // announces: a large body is gathered a piece at a time first.
        const size_t length = static_cast<size_t>(header.BodyLength);
        std::vector<uint8_t> gathered;
        if (length > kBufferBytes) {
            while (gathered.size() < length) {
                const size_t at = gathered.size();
                gathered.resize(std::min(length, at + kBufferBytes));
                io = Transfer(false, pipe, ev, stop, gathered.data() + at, gathered.size() - at,
                              requestDeadline);
                if (io != TransferResult::kOk) return drop(L"reading the request body", io);
            }
        }
        body.reset(CVESKBinaryData::NewBuffer(header.BodyLength));
        if (!body) return drop(L"reserving the request body", TransferResult::kFailed);
        if (gathered.empty()) {
            io = Transfer(false, pipe, ev, stop, body.get(), length, requestDeadline);
            if (io != TransferResult::kOk) return drop(L"reading the request body", io);
        } else {
            std::copy(gathered.begin(), gathered.end(), body.get());
        }
    }

    std::unique_ptr<CVESKMessage> reply;
    if (auto request = vesk::CreateMessage(header, header.BodyLength, body.release())) {
        PipeCaller caller(pipe);
        try {
            reply = handler_(*request, caller);
        } catch (...) {
            // Out of memory while answering: the client sees a failed exchange.
        }
        if (!reply) return drop(L"answering the request", TransferResult::kFailed);
    } else {
        reply = CRequestHandler::UnknownRequestReply();
    }

    // Header and body go in one write: one system call, one wake-up for the client.
    reply->FinalizeHeader();
    const int32_t n = reply->Header().BodyLength;
    std::vector<uint8_t> frame(vesk::kHeaderBytes + static_cast<size_t>(n));
    uint8_t encoded[vesk::kHeaderBytes];
    vesk::EncodeHeader(reply->Header(), encoded);
    std::copy(encoded, encoded + sizeof encoded, frame.begin());
    if (n > 0)
        std::copy(reply->Body().GetData(), reply->Body().GetData() + n,
                  frame.begin() + vesk::kHeaderBytes);
    io = Transfer(true, pipe, ev, stop, frame.data(), frame.size(),
                  ::GetTickCount64() + options_.ioTimeoutMs);
    if (io != TransferResult::kOk) return drop(L"writing the reply", io);
    ++served_;

    // Disconnecting discards what the client has not read yet, so wait for its
    // end marker (or its close) before letting go of the connection.
    uint8_t end[vesk::kHeaderBytes];
    Transfer(false, pipe, ev, stop, end, sizeof end,
             ::GetTickCount64() + options_.endMarkerTimeoutMs);
}

}  // namespace veskaccess
