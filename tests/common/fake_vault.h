#pragma once
// A stand-in for the vault service on its real pipe name, for tests that need
// to see the exact request bytes or to send crafted replies. Each request is
// recorded (header words and body bytes) and answered by `reply`.
#include "common/trusted_server.h"
#include "core/vesk_catalogue.h"
#include "pipe/named_pipe_client.h"
#include "vault_service/pipe_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testutil {

// Little-endian body bytes written the way the protocol encodes values.
struct Wire {
    std::vector<uint8_t> bytes;
    Wire& i32(int32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Wire& raw(std::initializer_list<uint8_t> b) {
        bytes.insert(bytes.end(), b);
        return *this;
    }
    Wire& units(const std::wstring& s) {
        for (wchar_t c : s) {
            bytes.push_back(static_cast<uint8_t>(c));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
        return raw({0, 0});
    }
    Wire& wstr(const std::wstring& s) {
        return i32(static_cast<int32_t>(2 * (s.size() + 1))).units(s);
    }
    Wire& blob(const std::vector<uint8_t>& b) {
        i32(static_cast<int32_t>(b.size()));
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    Wire& list(const std::vector<std::wstring>& l) {
        Wire content;
        content.i32(static_cast<int32_t>(l.size()));
        for (const auto& s : l) content.units(s);
        content.i32(0);
        return blob(content.bytes);
    }
};

// A reply with any id and any body bytes.
inline std::unique_ptr<CVESKMessage> RawReply(int32_t id, const std::vector<uint8_t>& body) {
    auto m = std::make_unique<VESKMsgPrimitives>(id);
    m->BuildBody([&](CVESKDataStream& s, bool commit) {
        s.WriteData(body.data(), static_cast<int32_t>(body.size()), commit);
    });
    return m;
}

class FakeVault {
  public:
    struct Captured {
        vesk::VESKMsgHeader header;
        std::vector<uint8_t> body;
    };
    using Reply = std::function<std::unique_ptr<CVESKMessage>(const Captured&)>;

    // `tune` may change the server's options before it starts.
    explicit FakeVault(Reply reply,
                       const std::function<void(veskaccess::PipeServerOptions&)>& tune = {})
        : reply_(std::move(reply)) {
        veskaccess::PipeServerOptions o;
        o.pipeName = kVeskRequestPipeName;
        o.workers = 4;
        o.ioTimeoutMs = 5000;
        if (tune) tune(o);
        server_ = std::make_unique<veskaccess::CVaultPipeServer>(
            o, [this](CVESKMessage& m, veskaccess::CallerSource&) { return Answer(m); });
        started_ = server_->Start();
    }
    ~FakeVault() { server_->Stop(); }
    // False when something else (a running service?) holds the pipe name.
    bool started() const { return started_; }
    veskaccess::CVaultPipeServer& server() { return *server_; }
    std::vector<Captured> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    std::unique_ptr<CVESKMessage> Answer(CVESKMessage& m) {
        Captured c{m.Header(), {}};
        const uint8_t* p = m.Body().GetData();
        if (p) c.body.assign(p, p + m.Body().GetLength());
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(c);
        }
        return reply_(c);
    }
    // This process is the server the library is to talk to.
    TrustServerProcess trust_{::GetCurrentProcessId()};
    Reply reply_;
    std::unique_ptr<veskaccess::CVaultPipeServer> server_;
    bool started_ = false;
    std::mutex mutex_;
    std::vector<Captured> requests_;
};

}  // namespace testutil
