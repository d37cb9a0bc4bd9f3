#pragma once
// The service end of the request pipe. Each worker owns one pipe instance:
// it waits on it for a client (a waiting instance accepts a client even while
// its thread is not scheduled), serves that client itself and puts the same
// instance up again, with no hand-off between threads and no instance made or
// closed per connection. While fewer instances wait than the server keeps
// ready, more workers are started, so clients hardly ever find every instance
// busy, even on a loaded machine. Every connection
// carries one exchange: one request frame in, exactly one reply frame out,
// then the client's end marker, then the service closes it. Every wait on a
// client is bounded (the whole request has one deadline), so a silent or
// broken client costs one worker for at most the time-out and never stops the
// others; and the pool grows while every worker is busy, so clients that sit
// idle do not keep a new one waiting.
#include "core/seam.h"
#include "platform/slim_lock.h"
#include "platform/unique_resource.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CVESKMessage;

namespace veskaccess {

struct Caller;
class CallerSource;

// Reports, as an error event of the service's source, why the service does
// not start (insertion strings: the tag and the message).
void ReportStartFailureEvent(const wchar_t* tag, const wchar_t* message) noexcept;

struct PipeServerOptions {
    std::wstring pipeName;
    // Each worker owns one pipe instance: it waits on it for a client, serves
    // the client, and puts the same instance up again. While fewer than
    // waitingInstances instances wait for clients, each connection a worker
    // takes up starts one more worker, up to maxWorkers workers in all; beyond
    // that, clients wait for an instance (ERROR_PIPE_BUSY).
    int waitingInstances = 64;
    // Workers started at once (1 to maxWorkers). The default has
    // waitingInstances instances waiting from the start, as the service
    // wants; a smaller pool grows from the first connections on.
    int workers = waitingInstances;
    int maxWorkers = 256;
    // Connections one client process may have in service at once,
    // and, once the pool is a quarter full, one user's processes together:
    // beyond these a connection is closed as soon as it arrives (before its
    // request is read; the client tries again), so that one process (or user)
    // holding many silent connections keeps nobody else out.
    int maxPerProcess = 96;
    int maxPerUser = 192;
    // For the request header of a connection that a worker takes up while
    // three quarters of the workers are busy (ioTimeoutMs otherwise).
    uint32_t crowdedHeaderTimeoutMs = 1000;
    // For reading the whole request, and for writing the reply.
    uint32_t ioTimeoutMs = 10000;
    // For the client's end marker; the reply is on its way by then.
    uint32_t endMarkerTimeoutMs = 2000;
    // Larger announced bodies are taken as a broken client and dropped.
    int32_t maxBodyLength = 4 * 1024 * 1024;
};

class CVaultPipeServer {
  public:
    // Returns the reply to a request from the caller `caller` tells, when
    // asked; never null.
    using Handler = std::function<std::unique_ptr<CVESKMessage>(CVESKMessage&, CallerSource&)>;

    CVaultPipeServer(PipeServerOptions options, Handler handler);
    ~CVaultPipeServer();
    CVaultPipeServer(const CVaultPipeServer&) = delete;
    CVaultPipeServer& operator=(const CVaultPipeServer&) = delete;

    // Creates the first instance and starts serving. False when another
    // server already owns the pipe name or no instance can be made, and when
    // the pipe's security descriptor cannot be built (SecurityFailed(): the
    // service does not serve with a weaker one; an error line and an event
    // say so).
    bool Start();
    bool SecurityFailed() const { return securityFailed_; }
    // Wakes every instance, waits for the threads, closes the pipe.
    void Stop();

    // Called as each connection's service begins; a test's replacement throws
    // to stand in for a failure (out of memory) while serving one connection.
    using ConnectionFault = void (*)();
    static zozad::Seam<ConnectionFault>& ConnectionFaultSeam() noexcept;

    // The platform calls that set up the pipe's security. Wine keeps the DACL
    // but cannot show the remote-client flag at work or make the descriptor
    // fail to build, so tests swap these. Production keeps the defaults.
    struct PipeCalls {
        BOOL(WINAPI* buildDescriptor)
        (LPCWSTR sddl, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size);
        HANDLE(WINAPI* createNamedPipe)
        (LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBuffer,
         DWORD inBuffer, DWORD defaultTimeout, LPSECURITY_ATTRIBUTES attributes);
    };
    static const PipeCalls& DefaultPipeCalls() noexcept;
    static zozad::Seam<const PipeCalls*>& PipeCallsSeam() noexcept;
    // Who may use the pipe (SDDL): SYSTEM and administrators all access;
    // interactive and service logons read and write, but may not create
    // instances of their own. Nobody else: no Everyone, no anonymous logon,
    // no network logon; remote clients are rejected besides.
    static const wchar_t* const kPipeSecurity;

    // Learns who is at the client end of a connected pipe (after its request
    // was read, and only when the request needs to know): the process id from the pipe, the user
    // from the client's token at no more than its default impersonation level (identification is
    // enough), the image from the process. Fields it cannot learn stay empty. Wine cannot show two
    // users, so tests swap this.
    using CallerReader = void (*)(HANDLE pipe, Caller& caller);
    static zozad::Seam<CallerReader>& CallerReaderSeam() noexcept;

    uint64_t ExchangesServed() const { return served_.load(); }
    uint64_t ClientsDropped() const { return dropped_.load(); }
    // Connections closed on arrival because their process or user had its share.
    uint64_t ClientsTurnedAway() {
        std::lock_guard lock(mutex_);
        return turnedAway_;
    }

  private:
    platform::UniqueFile CreateInstance(bool first);
    // A worker's life: `pipe` is its instance when it already has one.
    void Work(platform::UniqueFile pipe);
    // Starts one more worker while fewer than waitingInstances instances wait
    // for clients. Caller holds mutex_.
    void GrowLocked();
    void ServeConnection(HANDLE pipe, HANDLE ioEvent, bool crowded);

    PipeServerOptions options_;
    Handler handler_;
    platform::UniqueHandle stop_;
    platform::UniqueLocalMem security_;
    std::vector<std::thread> threads_;
    platform::SlimLock mutex_;
    // A connection in service, with whom it is counted against.
    struct Connection {
        uint32_t process = 0;
        std::wstring user;  // learned only while the pool is crowded
    };
    // Counts the connection against its process (and user); false when one
    // of them already has its share. Caller holds mutex_.
    bool AdmitLocked(Connection& connection);
    void ReleaseLocked(const Connection& connection);
    // Notes whether the pool is a quarter full. Caller holds mutex_.
    void NoteLoadLocked();
    std::atomic<bool> crowded_{false};
    std::map<uint32_t, int> perProcess_;   // under mutex_
    std::map<std::wstring, int> perUser_;  // under mutex_
    int inService_ = 0;                    // under mutex_: connections being served
    uint64_t turnedAway_ = 0;              // under mutex_
    bool stopping_ = false;
    bool securityFailed_ = false;
    int workerCount_ = 0;  // under mutex_, as are threads_ while serving
    // Workers whose instance waits for a client, or that are about to put it
    // up (started, or done with a client). Under mutex_.
    int waiting_ = 0;
    std::atomic<uint64_t> served_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace veskaccess
