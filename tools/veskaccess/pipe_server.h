#pragma once
// The service end of the request pipe. A few listener threads each keep a
// set of pipe instances waiting for clients (a waiting instance accepts a
// client even while its thread is not scheduled); the moment a client
// connects, the listener hands the connection to the worker pool and puts a
// fresh instance up, so clients hardly ever find every instance busy, even
// on a loaded machine. Every connection
// carries one exchange: one request frame in, exactly one reply frame out,
// then the client's end marker, then the service closes it. Every wait on a
// client is bounded, so a silent or broken client costs one worker for at most
// the time-out and never stops the others.
#include "platform/unique_resource.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CVESKMessage;

namespace veskaccess {

struct PipeServerOptions {
    std::wstring pipeName;
    // Listener threads, and the instances each keeps waiting (at most 63).
    int listeners = 4;
    int instancesPerListener = 16;
    // Connections served at once; more wait in a queue of at most maxQueued.
    int workers = 32;
    int maxQueued = 256;
    // For reading the request and writing the reply.
    uint32_t ioTimeoutMs = 10000;
    // For the client's end marker; the reply is on its way by then.
    uint32_t endMarkerTimeoutMs = 2000;
    // Larger announced bodies are taken as a broken client and dropped.
    int32_t maxBodyLength = 4 * 1024 * 1024;
};

class CVaultPipeServer {
  public:
    // Returns the reply to a request; never null.
    using Handler = std::function<std::unique_ptr<CVESKMessage>(CVESKMessage&)>;

    CVaultPipeServer(PipeServerOptions options, Handler handler);
    ~CVaultPipeServer();
    CVaultPipeServer(const CVaultPipeServer&) = delete;
    CVaultPipeServer& operator=(const CVaultPipeServer&) = delete;

    // Creates the first instance and starts serving. False when another
    // server already owns the pipe name or no instance can be made.
    bool Start();
    // Wakes every instance, waits for the threads, closes the pipe.
    void Stop();

    uint64_t ExchangesServed() const { return served_.load(); }
    uint64_t ClientsDropped() const { return dropped_.load(); }

  private:
    platform::UniqueFile CreateInstance(bool first);
    void Listen(platform::UniqueFile pipe);
    void Work();
    void ServeConnection(HANDLE pipe, HANDLE ioEvent);

    PipeServerOptions options_;
    Handler handler_;
    platform::UniqueHandle stop_;
    platform::UniqueLocalMem security_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable queueChanged_;
    std::deque<platform::UniqueFile> queue_;
    bool stopping_ = false;
    std::atomic<uint64_t> served_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace veskaccess
