#pragma once
// Keeps the process's multithreaded apartment (MTA) alive while held, so that
// objects created there outlive the threads that created them and need no
// caller's thread to pump messages.
#include "platform/unique_resource.h"

#include <thread>

namespace platform {

class MtaUsage {
  public:
    enum class Via {
        kBest,    // CoIncrementMTAUsage when ole32 has it, else a thread of ours
        kThread,  // always a thread of ours that stays in the MTA until released
    };
    // Never throws; hr() tells whether the apartment is held.
    explicit MtaUsage(Via via = Via::kBest) noexcept;
    ~MtaUsage();
    MtaUsage(const MtaUsage&) = delete;
    MtaUsage& operator=(const MtaUsage&) = delete;

    HRESULT hr() const noexcept { return hr_; }
    bool ByThread() const noexcept { return keeper_.joinable(); }

  private:
    HRESULT hr_ = E_UNEXPECTED;
    void* cookie_ = nullptr;  // CO_MTA_USAGE_COOKIE
    UniqueHandle stop_;
    std::thread keeper_;
};

}  // namespace platform
