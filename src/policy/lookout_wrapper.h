#pragma once
// The connection to Lookout, the agent's policy-resolving component, and the
// three typed queries the policy manager stub asks it.
#include "core/lookout_codes.h"
#include "platform/mta_usage.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/git_cookie.h"
#include "policy/lookout_interface.h"
#include "policy/policy_seams.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace LookoutWrapper {

// Where Lookout lives: the object is created in the process's multithreaded
// apartment, which the wrapper keeps alive for as long as it exists
// (platform::MtaUsage), by a short-lived thread of our own. No caller's
// thread owns it, so a caller's single-threaded apartment may exit or stop
// pumping messages without breaking the queries of other threads. Threads in
// the MTA call the object itself. Other apartments reach it through the
// global interface table: a single-threaded apartment unmarshals its proxy
// once per connection and keeps it (ApartmentCache), any other kind takes one
// from the table for each call. When a call finds the object or its
// apartment gone (disconnected, server died), the query connects again once
// and asks again; a new connection has a new generation, which retires every
// apartment's kept proxy.
class CPolicyWrapper final : public IResolvedPolicySource {
  public:
    // Creates Lookout and obtains its policy interface. Raises policy::ComError
    // with the failing HRESULT; a Lookout without the interface is accepted and
    // every later query raises E_POINTER.
    CPolicyWrapper();
    ~CPolicyWrapper() override;
    CPolicyWrapper(const CPolicyWrapper&) = delete;
    CPolicyWrapper& operator=(const CPolicyWrapper&) = delete;

    // The value is written only on success (ULong: whatever Lookout wrote).
    int32_t GetResolvedBoolPolicy(const std::wstring& policyId, bool& value) override;
    int32_t GetResolvedULongPolicy(const std::wstring& policyId, uint32_t& value) override;
    int32_t GetResolvedStringPolicy(const std::wstring& policyId, std::wstring& value) override;

  private:
    struct Interface {
        platform::ComPtr<ILookoutPolicy> policy;
        unsigned generation = 0;  // of the connection it came from
    };
    // Runs one Lookout call (returning the method's HRESULT) with the
    // interface for this thread; a call that finds Lookout gone connects again
    // once and is made again.
    template <class Call>
    void CallLookout(Call&& call);
    // The interface for the calling thread, connecting first when there is no
    // connection. Raises E_POINTER for a Lookout without the interface and the
    // creation error when connecting fails; on other failures returns no
    // pointer with the HRESULT in `hr`.
    Interface InterfaceForThisThread(HRESULT& hr);
    // Drops the connection of that generation (unless another thread already
    // replaced it) and connects again. Raises the creation error.
    void Reconnect(unsigned generation);
    // Creates Lookout in the MTA; the caller holds mutex_. Raises the creation error.
    void ConnectLocked();
    void DisconnectLocked() noexcept;

    platform::MtaUsage mta_;  // declared first: outlives the connection
    const uint64_t id_;       // names this wrapper's proxies in the apartment caches
    std::mutex mutex_;
    bool connected_ = false;
    bool noInterface_ = false;     // Lookout without the interface: E_POINTER for good
    policy::GitCookie gitCookie_;  // the interface in the global interface table
    // The object's own pointer, valid in the MTA and released only there.
    platform::ComPtr<ILookoutPolicy> direct_;
    bool directForAll_ = false;  // the table refused it: every apartment uses direct_
    // Changes at every connection and disconnection; read without mutex_ to
    // check a kept proxy.
    std::atomic<unsigned> generation_{0};
};

}  // namespace LookoutWrapper
