#pragma once
// Answers one configuration request of the vault-service protocol. Kind 0
// acts on the machine-wide registry, but only at or below the configuration
// root; kinds 1 and 2 act on the service's own stores. A request goes through
// four steps, each a function of its own: decode (the request table reads
// the fields), check (the limits, the store and root it may reach), apply
// (the store acts) and encode (the reply, and the log and audit lines).
// Plain C++: the stores are reached through their interface only.
#include "core/config_inf.h"
#include "core/service_contract.h"
#include "core/vault_results.h"
#include "vault/machine_growth.h"
#include "vault/request_checks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CVESKMessage;

namespace veskaccess {

// The service's own result codes (the stores' codes pass through unchanged).
inline constexpr int32_t kResultMalformedRequest = vesk::kVaultMalformedRequest;
inline constexpr int32_t kResultUnknownRequest = vesk::kVaultUnknownRequest;
inline constexpr int32_t kResultOutsideRoot = vesk::kVaultOutsideRoot;
inline constexpr int32_t kResultUnknownStore = vesk::kVaultUnknownStore;
inline constexpr int32_t kResultKeyAbsent = vesk::kVaultKeyAbsent;

// Who sent a request, as the pipe tells it.
struct Caller {
    uint32_t processId = 0;
    std::wstring user;     // the user's SID as text; empty when it could not be learned
    std::wstring account;  // DOMAIN\name, when it resolves
    std::wstring image;    // the client's executable, when it can be read
    // The client's token is SYSTEM's or has the Administrators group enabled;
    // false when the token could not be read.
    bool privileged = false;
};

// Who sent a request, learned when a request first asks: learning it costs
// the service several system calls, and only current-user requests of kinds 1
// and 2 and machine-wide writes need it.
class CallerSource {
  public:
    virtual const Caller& Get() = 0;

  protected:
    ~CallerSource() = default;
};

// Kinds 1 and 2 keep each user's current-user root (root 1) apart: a caller's
// root-1 key "A\B" is stored as "<SID>\A\B" under this root, which no
// request can name directly. The SID is the caller's own, or for
// administrators and SYSTEM the interactive user's of their session.
inline constexpr int32_t kUserPartitionRoot = 0x55534552;
// The current-user entries of kinds 1 and 2 from before users were kept apart
// (each user receives a copy on first reaching the current-user root). Under
// this root value administrators and SYSTEM may read them and remove them;
// nobody may change them.
inline constexpr int32_t kLegacyUserRoot = vesk::contract::kLegacyCurrentUserRoot;

class CRequestHandler {
  public:
    // Called before a user's root-1 request of kind 1 or 2 is served (with
    // the kind and the user's SID), so that the user can be given a copy of
    // the entries from before the partitioning.
    using UserRootHook = std::function<void(int32_t kind, const std::wstring& user)>;
    // The SID of the interactive user of the caller's session (the user of
    // its shell); empty when there is none or it cannot be learned.
    using SessionUserLookup = std::function<std::wstring(const Caller& caller)>;

    // The stores are not owned and must outlive the handler.
    CRequestHandler(Device::Config::CConfigInf& machine, Device::Config::CConfigInf& store1,
                    Device::Config::CConfigInf& store2, std::wstring configRoot,
                    UserRootHook onUserRoot = nullptr, SessionUserLookup sessionUser = nullptr);

    // The reply to a request: 1163, 1165 or 1167 for the three typed reads, the
    // acknowledgement 1006 otherwise. Never null. Every machine-wide (kind 0)
    // write is recorded in the log with the caller.
    std::unique_ptr<CVESKMessage> Handle(CVESKMessage& request, CallerSource& caller);
    // The same for a caller known beforehand.
    std::unique_ptr<CVESKMessage> Handle(CVESKMessage& request, const Caller& caller);
    // The same for a caller nobody knows (no current-user root).
    std::unique_ptr<CVESKMessage> Handle(CVESKMessage& request);
    // The reply for a request whose id the protocol does not know.
    static std::unique_ptr<CVESKMessage> UnknownRequestReply();

  private:
    struct Request;
    // Reads the request's fields; false (with the refusal in `reply`) when the
    // id is no configuration request or the body does not hold its fields.
    static bool Decode(CVESKMessage& message, Request& r, std::unique_ptr<CVESKMessage>& reply);
    // 0 when the request may go on; otherwise the refusal (logged). Picks the store.
    int32_t Check(Request& r, CallerSource& callers) const;
    // For an ordinary caller's machine-wide write: sets what it would add
    // against the caller's share (kVaultUserQuotaExceeded when it does not
    // fit; every key level made counts), or notes what a removal gives back.
    // A removal from a key that does not exist fails with kConfigKeyFailed
    // before the store, which would make the key, sees it.
    int32_t ChargeMachineGrowth(Request& r, const Caller& caller) const;
    // After the store acted: gives back a charge the write did not use, or
    // what a removal freed.
    void SettleMachineGrowth(const Request& r, CallerSource& callers) const;
    // Whose part of the current-user root a caller reaches: its own, or, for
    // administrators and SYSTEM, that of the interactive user of its session
    // (their own where there is none). Empty when nobody's.
    std::wstring PartitionUser(const Caller& caller) const;
    // Points a current-user request of kinds 1 and 2 at the part of the
    // partition root that Check chose, then makes the store act: the result
    // and any answer.
    void Apply(Request& r) const;
    // The reply (a failed operation's value is not passed on), after the
    // result line and, for machine-wide writes, the audit line.
    static std::unique_ptr<CVESKMessage> Encode(const Request& r, CallerSource& callers);

    Device::Config::CConfigInf* machine_;
    Device::Config::CConfigInf* store1_;
    Device::Config::CConfigInf* store2_;
    std::wstring configRoot_;
    UserRootHook onUserRoot_;
    SessionUserLookup sessionUser_;
    mutable MachineGrowthLedger machineGrowth_{vesk::kVaultMachineShareBytes};
};

}  // namespace veskaccess
