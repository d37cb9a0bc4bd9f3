#pragma once
// The library talks only to the process the service control manager runs as
// the vault service. A test whose server is something else (a thread of the
// test itself, or VESKAccess.exe in its console mode) names that process for
// one scope; scopes nest, and each end forgets what the client remembered.
#include "pipe/server_trust.h"

#include <atomic>
#include <cstdint>

namespace testutil {

class TrustServerProcess {
  public:
    explicit TrustServerProcess(uint32_t processId)
        : previous_(Trusted().exchange(processId)),
          seam_(pipe_transport::VaultServiceLookupSeam(), &Lookup) {
        pipe_transport::ForgetVaultServer();
    }
    ~TrustServerProcess() {
        Trusted().store(previous_);
        pipe_transport::ForgetVaultServer();
    }
    TrustServerProcess(const TrustServerProcess&) = delete;
    TrustServerProcess& operator=(const TrustServerProcess&) = delete;

    // Another process, for one that restarted under a new id.
    static void Set(uint32_t processId) {
        Trusted().store(processId);
        pipe_transport::ForgetVaultServer();
    }

  private:
    static std::atomic<uint32_t>& Trusted() {
        static std::atomic<uint32_t> id{0};
        return id;
    }
    static pipe_transport::VaultServiceProcess Lookup() {
        pipe_transport::VaultServiceProcess answer;
        answer.processId = Trusted().load();
        answer.state = answer.processId != 0
                           ? pipe_transport::VaultServiceProcess::State::kHasProcess
                           : pipe_transport::VaultServiceProcess::State::kNoProcess;
        return answer;
    }

    uint32_t previous_;
    zozad::ScopedSeam<pipe_transport::VaultServiceLookup> seam_;
};

}  // namespace testutil
