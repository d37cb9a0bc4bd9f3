#pragma once
// A small scriptable pipe server running on a thread of the test process: it
// serves a fixed number of connections one after another on a pipe name of its
// own, and hands each connection to the test's script.
#include "common/trusted_server.h"
#include "core/vesk_message.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

using Bytes = std::vector<uint8_t>;

inline std::wstring UniquePipeName() {
    static std::atomic<int> counter{0};
    return L"\\\\.\\pipe\\zozad_test_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
           std::to_wstring(counter++);
}

// One accepted connection. Every wait is bounded so that a faulty client makes
// the test fail instead of hang.
class ServerConnection {
  public:
    ServerConnection(HANDLE pipe, HANDLE stop) : pipe_(pipe), stop_(stop) {}

    bool ReadExact(void* buffer, DWORD n, DWORD timeoutMs = 5000) {
        auto* p = static_cast<uint8_t*>(buffer);
        while (n > 0) {
            DWORD got = 0;
            if (!Transfer(false, p, n, got, timeoutMs) || got == 0) return false;
            p += got;
            n -= got;
        }
        return true;
    }
    bool WriteAll(const void* buffer, DWORD n) {
        DWORD put = 0;
        return Transfer(true, const_cast<void*>(buffer), n, put, 5000) && put == n;
    }
    bool WriteBytes(const Bytes& b) { return WriteAll(b.data(), static_cast<DWORD>(b.size())); }

    // One frame: header words then body, as the peer sent them.
    bool ReadFrame(vesk::VESKMsgHeader& header, Bytes& body, Bytes* rawHeader = nullptr) {
        uint8_t raw[vesk::kHeaderBytes];
        if (!ReadExact(raw, sizeof raw)) return false;
        if (rawHeader) rawHeader->assign(raw, raw + sizeof raw);
        header = vesk::DecodeHeader(raw);
        body.assign(header.BodyLength > 0 ? header.BodyLength : 0, 0);
        return body.empty() || ReadExact(body.data(), static_cast<DWORD>(body.size()));
    }
    // A correct frame with this id and body, header and body as two writes.
    bool WriteFrame(int32_t id, const Bytes& body) {
        vesk::VESKMsgHeader h;
        h.MessageId = id;
        h.BodyLength = static_cast<int32_t>(body.size());
        h.Checksum = static_cast<int32_t>(vesk::HeaderChecksum(h));
        return WriteHeader(h) && (body.empty() || WriteBytes(body));
    }
    bool WriteHeader(const vesk::VESKMsgHeader& h) {
        uint8_t raw[vesk::kHeaderBytes];
        vesk::EncodeHeader(h, raw);
        return WriteAll(raw, sizeof raw);
    }
    // True when the client has closed its end (the next read fails as broken).
    bool PeerClosed(DWORD timeoutMs = 5000) {
        uint8_t b;
        DWORD got = 0;
        const bool ok = Transfer(false, &b, 1, got, timeoutMs);
        return !ok && (lastError_ == ERROR_BROKEN_PIPE || lastError_ == ERROR_PIPE_NOT_CONNECTED);
    }
    HANDLE Handle() const { return pipe_; }

  private:
    bool Transfer(bool write, void* p, DWORD n, DWORD& moved, DWORD timeoutMs) {
        platform::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED ov{};
        ov.hEvent = event.get();
        const BOOL started =
            write ? ::WriteFile(pipe_, p, n, nullptr, &ov) : ::ReadFile(pipe_, p, n, nullptr, &ov);
        if (!started) {
            lastError_ = ::GetLastError();
            if (lastError_ != ERROR_IO_PENDING) return false;  // failed at once: no wait
            const HANDLE both[2] = {event.get(), stop_};
            if (::WaitForMultipleObjects(2, both, FALSE, timeoutMs) != WAIT_OBJECT_0) {
                ::CancelIo(pipe_);
                ::GetOverlappedResult(pipe_, &ov, &moved, TRUE);
                lastError_ = ERROR_TIMEOUT;
                return false;
            }
        }
        if (!::GetOverlappedResult(pipe_, &ov, &moved, FALSE)) {
            lastError_ = ::GetLastError();
            return false;
        }
        return true;
    }

    HANDLE pipe_;
    HANDLE stop_;
    DWORD lastError_ = 0;
};

class TestPipeServer {
  public:
    using Script = std::function<void(ServerConnection&, int index)>;

    // The first instance exists when the constructor returns.
    explicit TestPipeServer(Script script, int connections = 1)
        : name_(UniquePipeName()),
          script_(std::move(script)),
          stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        HANDLE first = NewInstance();
        thread_ = std::thread([this, first, connections] { Serve(first, connections); });
    }
    ~TestPipeServer() {
        ::SetEvent(stop_.get());
        thread_.join();
    }
    const std::wstring& Name() const { return name_; }
    int Served() const { return served_.load(); }
    // Waits until the script has finished n connections (bounded).
    bool WaitServed(int n, DWORD timeoutMs = 5000) {
        for (DWORD waited = 0; served_.load() < n; waited += 5) {
            if (waited >= timeoutMs) return false;
            ::Sleep(5);
        }
        return true;
    }
    // Lets a waiting script end early (for example when the client gave up).
    void Stop() { ::SetEvent(stop_.get()); }

  private:
    // This process is the server the client is to talk to.
    TrustServerProcess trust_{::GetCurrentProcessId()};

    HANDLE NewInstance() {
        return ::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536,
                                  65536, 0, nullptr);
    }
    void Serve(HANDLE first, int connections) {
        platform::UniqueFile pipe(first);
        for (int i = 0; i < connections; ++i) {
            if (i > 0) {
                pipe.reset();  // one instance at a time
                pipe.reset(NewInstance());
            }
            if (!pipe || !Accept(pipe.get())) return;
            ServerConnection connection(pipe.get(), stop_.get());
            script_(connection, i);
            ++served_;
            ::DisconnectNamedPipe(pipe.get());
        }
    }
    bool Accept(HANDLE pipe) {
        platform::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED ov{};
        ov.hEvent = event.get();
        if (::ConnectNamedPipe(pipe, &ov)) return true;
        const DWORD e = ::GetLastError();
        if (e == ERROR_PIPE_CONNECTED) return true;
        if (e != ERROR_IO_PENDING) return false;
        const HANDLE both[2] = {event.get(), stop_.get()};
        if (::WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0) {
            ::CancelIo(pipe);
            DWORD ignored;
            ::GetOverlappedResult(pipe, &ov, &ignored, TRUE);
            return false;
        }
        DWORD ignored;
        return ::GetOverlappedResult(pipe, &ov, &ignored, FALSE) != 0;
    }

    std::wstring name_;
    Script script_;
    platform::UniqueHandle stop_;
    std::atomic<int> served_{0};
    std::thread thread_;
};

}  // namespace testutil
