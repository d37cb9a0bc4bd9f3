#pragma once
// Everything the service runs, apart from how it is started: the two stores
// of its own, the request handler and the pipe server.
#include "core/config_inf.h"
#include "vault/request_handler.h"
#include "vault_service/pipe_server.h"
#include "vault_service/vault_store.h"

#include <memory>
#include <string>

namespace veskaccess {

struct VaultServiceOptions {
    PipeServerOptions pipe;
    // Directory of the store journals "VESKStore1.jnl" and "VESKStore2.jnl";
    // created when missing, writable by SYSTEM and administrators only.
    std::wstring dataDirectory;
    // Where an earlier version kept the journals (empty: nowhere). Journals
    // found there, and not yet in dataDirectory, are moved over at start.
    std::wstring legacyDataDirectory;
    std::wstring configRoot;
    // The service's own executable. When given, the service does not start
    // while it or its folder can be changed by anyone but SYSTEM,
    // administrators and the service's own account: whoever could replace it
    // (or plant a library beside it) would run as the service.
    std::wstring programPath;
};

class CVaultService {
  public:
    // `machine` is the registry store of kind 0; not owned.
    CVaultService(VaultServiceOptions options, Device::Config::CConfigInf& machine);
    // Retries for about five seconds while the pipe or a store is still held
    // by an instance that is going away.
    bool Start();
    void Stop();

    // The service's executable directory + "VaultStore\".
    static std::wstring DefaultDataDirectory();
    // The service's executable directory + "Data\", where earlier versions
    // kept their journals.
    static std::wstring DefaultLegacyDataDirectory();

  private:
    bool TryStart();
    // False (with a log line and an event) when the program or its folder
    // can be changed by others.
    bool ProgramIsSafe() const;
    // Moves the journals an earlier version left behind; false when one
    // cannot be moved (the service then does not start without it).
    bool MoveLegacyJournals(const std::wstring& dir);

    VaultServiceOptions options_;
    Device::Config::CConfigInf& machine_;
    std::unique_ptr<CVaultStore> store1_;
    std::unique_ptr<CVaultStore> store2_;
    std::unique_ptr<CRequestHandler> handler_;
    std::unique_ptr<CVaultPipeServer> server_;
};

}  // namespace veskaccess
