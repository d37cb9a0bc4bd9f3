#pragma once
// Whether the process at the server end of a connected request pipe is the
// vault service. Any user can create a pipe of that name while the service
// is down; a client that sent its requests there would hand machine-wide
// writes and its own data to that user. So before a byte goes out the server
// process must be the one the service control manager runs as the service,
// or, where the service manager cannot be asked, a process running as
// SYSTEM.
#include "core/seam.h"
#include "pipe/named_pipe_base.h"

#include <cstdint>
#include <string>

namespace pipe_transport {

// The service as the service control manager reports it.
struct VaultServiceProcess {
    enum class State {
        kHasProcess,  // the service has a process (starting, running or stopping)
        kNoProcess,   // stopped, or not installed
        kCannotAsk,   // the service manager or the service could not be asked
    };
    State state = State::kCannotAsk;
    uint32_t processId = 0;
    uint32_t error = 0;  // why it could not be asked, or why there is no process
};

// Asks the service control manager. Tests whose server is not run by the
// service manager swap in an answer naming their server's process.
using VaultServiceLookup = VaultServiceProcess (*)();
zozad::Seam<VaultServiceLookup>& VaultServiceLookupSeam() noexcept;
VaultServiceProcess LookUpVaultService() noexcept;

// Whether process `processId` runs as SYSTEM (false when it cannot be told).
using SystemProcessCheck = bool (*)(uint32_t processId);
zozad::Seam<SystemProcessCheck>& SystemProcessSeam() noexcept;
bool IsSystemProcess(uint32_t processId) noexcept;

// True when the server end of `pipe` is the vault service. A process found to
// be the service is remembered with a handle kept open to it (so its id cannot
// be handed to another process meanwhile); later connections to it cost one
// system call. False with the reason in `why` otherwise.
bool IsVaultServer(PipeHandle pipe, std::wstring& why);
// Forgets the process remembered as the service (for tests that swap the seams).
void ForgetVaultServer() noexcept;

}  // namespace pipe_transport
