/*
 * Decides whether a connected pipe's server process is the vault service by comparing it with the
 * service control manager's answer. A confirmed id is cached along with an open process handle, so
 * later checks need only the pipe's server id. The service lookup and the SYSTEM check go through
 * seams that tests can replace. Readers use the atomic id without locking, while Remember and
 * ForgetVaultServer replace the cached id and handle under the mutex.
 */
#include "pipe/server_trust.h"

#include "core/service_contract.h"
#include "platform/token_user.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace pipe_transport {

namespace {

// The process last found to be the service. Its handle is kept open, so its
// id stays reserved to it even after it ends (a restarted service gets a new
// one): while the id at a pipe's server end is this one, the server is that
// process, and nothing more needs asking.
struct KnownServer {
    std::atomic<uint32_t> processId{0};
    std::mutex mutex;  // for replacing the handle
    platform::UniqueHandle process;
};

KnownServer& Known() {
    static KnownServer known;
    return known;
}

bool StillKnown(uint32_t serverId) {
    // Zero is the unset value, so an empty cache never matches.
    return serverId != 0 && Known().processId.load(std::memory_order_acquire) == serverId;
}

void Remember(uint32_t serverId) {
    platform::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, serverId));
    if (!process) return;  // trusted this once; asked again next time
    KnownServer& known = Known();
    const std::lock_guard<std::mutex> lock(known.mutex);
    // The id is cleared before the old handle is released, and the new id is published only once
    // its handle is held, so StillKnown never matches an id without a handle behind it.
    known.processId.store(0, std::memory_order_release);
    known.process = std::move(process);  // the old id is free to be reused from here on
    known.processId.store(serverId, std::memory_order_release);
}

// Formats take up to two unsigned values; `b` defaults to 0 for formats with one.
std::wstring Format(const wchar_t* format, unsigned a, unsigned b = 0) {
    wchar_t text[160];
    std::swprintf(text, sizeof text / sizeof text[0], format, a, b);
    return text;
}

}  // namespace

zozad::Seam<VaultServiceLookup>& VaultServiceLookupSeam() noexcept {
    static zozad::Seam<VaultServiceLookup> seam(&LookUpVaultService);
    return seam;
}

zozad::Seam<SystemProcessCheck>& SystemProcessSeam() noexcept {
    static zozad::Seam<SystemProcessCheck> seam(&IsSystemProcess);
    return seam;
}

VaultServiceProcess LookUpVaultService() noexcept {
    using State = VaultServiceProcess::State;
    VaultServiceProcess answer;
    // Only connect rights are requested from the manager, and only query-status from the service.
    platform::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        answer.error = ::GetLastError();
        return answer;
    }
    platform::UniqueServiceHandle service(
        ::OpenServiceW(manager.get(), vesk::contract::kServiceName, SERVICE_QUERY_STATUS));
    if (!service) {
        answer.error = ::GetLastError();
        // Not installed is an answer; being refused the question is not.
        if (answer.error == ERROR_SERVICE_DOES_NOT_EXIST) answer.state = State::kNoProcess;
        return answer;
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                                reinterpret_cast<BYTE*>(&status), sizeof status, &needed)) {
        answer.error = ::GetLastError();
        return answer;
    }
    answer.processId = status.dwProcessId;
    // kHasProcess needs both a nonzero id and a state other than SERVICE_STOPPED; `error` carries
    // the current state so the kNoProcess message can print it.
    answer.state = status.dwProcessId != 0 && status.dwCurrentState != SERVICE_STOPPED
                       ? State::kHasProcess
                       : State::kNoProcess;
    answer.error = status.dwCurrentState;
    return answer;
}

bool IsSystemProcess(uint32_t processId) noexcept {
    platform::UniqueHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    HANDLE raw = nullptr;
    // If the process or its token cannot be opened, the answer is false, so an unreadable process
    // is never taken as SYSTEM.
    if (!process || !::OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return false;
    platform::UniqueHandle token(raw);
    const platform::TokenUserSid user = platform::ReadTokenUserSid(token.get());
    return user.sid && ::IsWellKnownSid(user.sid.get(), WinLocalSystemSid);
}

bool IsVaultServer(PipeHandle pipe, std::wstring& why) {
    using State = VaultServiceProcess::State;
    ULONG serverId = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &serverId)) {
        why = Format(L"the pipe's server process is unknown (error %u)", ::GetLastError());
        return false;
    }
    // A cached id skips the service manager query entirely.
    if (StillKnown(serverId)) return true;
    const VaultServiceProcess service = VaultServiceLookupSeam().Get()();
    switch (service.state) {
        case State::kHasProcess:
            if (service.processId == serverId) {
                Remember(serverId);
                return true;
            }
            why = Format(L"the pipe's server (process %u) is not the service (process %u)",
                         serverId, service.processId);
            return false;
        case State::kNoProcess:
            why = Format(L"the service is not running (state %u); the pipe's server is process %u",
                         service.error, serverId);
            return false;
        case State::kCannotAsk:
            // The SYSTEM fallback accepts the server but does not call Remember, so every later
            // connection is checked again.
            if (SystemProcessSeam().Get()(serverId)) return true;
            why = Format(
                L"the service manager cannot be asked (error %u) and the pipe's server "
                L"(process %u) does not run as SYSTEM",
                service.error, serverId);
            return false;
    }
    // Reached only for a state value outside the enum.
    return false;
}

void ForgetVaultServer() noexcept {
    KnownServer& known = Known();
    // The id is cleared before the handle is released, in the same order Remember uses.
    const std::lock_guard<std::mutex> lock(known.mutex);
    known.processId.store(0, std::memory_order_release);
    known.process.reset();
}

}  // namespace pipe_transport
