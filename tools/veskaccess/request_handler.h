#pragma once
// Answers one configuration request of the vault-service protocol. Kind 0
// acts on the machine-wide registry, but only at or below the configuration
// root; kinds 1 and 2 act on the service's own stores.
#include "core/config_inf.h"
#include "core/vault_results.h"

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

// The registry's own limits, applied to every request before any store sees
// it: 0, or the refusal (kVaultKeyTooDeep, kVaultKeyNameTooLong,
// kVaultValueNameTooLong, kVaultValueTooLarge, kVaultListTooLong). `keyPath`
// is the full key path, including a key name the request creates or deletes;
// `valueName` is null for requests about keys only.
int32_t CheckLimits(const std::wstring& keyPath, const std::wstring* valueName,
                    const std::wstring* text, size_t dataBytes,
                    const Device::Config::StringList* list);

// True when `path` names the configuration root or a key below it. Paths are
// compared component by component without regard to case; a path with an
// empty component (doubled, leading or trailing backslash) is refused, since
// the registry would not read it as the caller seems to mean.
bool IsWithinConfigRoot(const std::wstring& configRoot, const std::wstring& path);

// Who sent a request, as the pipe tells it.
struct Caller {
    uint32_t processId = 0;
    std::wstring user;     // the user's SID as text; empty when it could not be learned
    std::wstring account;  // DOMAIN\name, when it resolves
    std::wstring image;    // the client's executable, when it can be read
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
// request can name directly.
inline constexpr int32_t kUserPartitionRoot = 0x55534552;

class CRequestHandler {
  public:
    // Called before a user's first root-1 request of kind 1 or 2 is served
    // (with the kind and the user's SID), so that entries from before the
    // partitioning can be handed over.
    using UserRootHook = std::function<void(int32_t kind, const std::wstring& user)>;

    // The stores are not owned and must outlive the handler.
    CRequestHandler(Device::Config::CConfigInf& machine, Device::Config::CConfigInf& store1,
                    Device::Config::CConfigInf& store2, std::wstring configRoot,
                    UserRootHook onUserRoot = nullptr);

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
    Device::Config::CConfigInf* machine_;
    Device::Config::CConfigInf* store1_;
    Device::Config::CConfigInf* store2_;
    std::wstring configRoot_;
    UserRootHook onUserRoot_;
};

}  // namespace veskaccess
