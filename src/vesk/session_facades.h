#pragma once
// The protocol's areas, one facade each. Every facade reaches the vault service
// through the process-wide pipe client (not owned). One instance of each is
// created when the library loads (see load_time_objects.h).
class CNamedPipeClient;

#define VESK_SESSION_FACADE(name)                                                  \
    class name {                                                                   \
      public:                                                                      \
        explicit name(CNamedPipeClient* client) noexcept : m_pipeClient(client) {} \
        name(const name&) = delete;                                                \
        name& operator=(const name&) = delete;                                     \
        virtual ~name() = default;                                                 \
        CNamedPipeClient* GetPipeClient() const noexcept { return m_pipeClient; }  \
                                                                                   \
      private:                                                                     \
        CNamedPipeClient* m_pipeClient;                                            \
    };

VESK_SESSION_FACADE(CSessionUnrelatedAPI)
VESK_SESSION_FACADE(CSessionCreateAPI)
VESK_SESSION_FACADE(CSessionCryptoVaultAPI)
VESK_SESSION_FACADE(CSessionDataStoreAPI)
VESK_SESSION_FACADE(CSessionPubKeyAPI)
VESK_SESSION_FACADE(CSessionRandNumAPI)
VESK_SESSION_FACADE(CSessionCertAPI)
VESK_SESSION_FACADE(CSessionBSKAPI)
VESK_SESSION_FACADE(CSessionOtpAPI)
VESK_SESSION_FACADE(CBiometricSPIAPI)
VESK_SESSION_FACADE(CNotificationAPI)

#undef VESK_SESSION_FACADE
