#pragma once
// The service end of the request pipe. A fixed set of pipe instances, each
// with a thread of its own, waits for clients; every connection carries one
// exchange: one request frame in, exactly one reply frame out, then the
// client's end marker, then the service disconnects. Every wait on a client is
// bounded, so a silent or broken client costs one instance for at most the
// time-out and never stops the others.
#include "platform/unique_resource.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CVESKMessage;

namespace veskaccess {

struct PipeServerOptions {
    std::wstring pipeName;
    int instances = 32;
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

    // Creates the instances and starts serving. False when another server
    // already owns the pipe name or the instances cannot be made.
    bool Start();
    // Wakes every instance, waits for the threads, closes the pipe.
    void Stop();

    uint64_t ExchangesServed() const { return served_.load(); }
    uint64_t ClientsDropped() const { return dropped_.load(); }

private:
    void Serve(HANDLE pipe);
    void ServeConnection(HANDLE pipe, HANDLE ioEvent);

    PipeServerOptions options_;
    Handler handler_;
    platform::UniqueHandle stop_;
    std::vector<platform::UniqueFile> pipes_;
    std::vector<std::thread> threads_;
    std::atomic<uint64_t> served_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace veskaccess
