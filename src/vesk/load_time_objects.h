#pragma once
// The protocol objects that exist from library load to unload: the pipe client,
// one instance of every session facade, and the monitor-pipe name holder.
class CNamedPipeClient;
class CUtilsAPI;
class CVeskMonitorAPI;
class CSessionUnrelatedAPI;
class CSessionCreateAPI;
class CSessionCryptoVaultAPI;
class CSessionDataStoreAPI;
class CSessionPubKeyAPI;
class CSessionRandNumAPI;
class CSessionCertAPI;
class CSessionBSKAPI;
class CSessionOtpAPI;
class CBiometricSPIAPI;
class CNotificationAPI;

namespace vesk {

// Makes them (once); the composition root calls it when the library loads.
void CreateLoadTimeObjects() noexcept;

CNamedPipeClient& GetNamedPipeClient() noexcept;
CUtilsAPI& GetUtilsAPI() noexcept;
CVeskMonitorAPI& GetVeskMonitorAPI() noexcept;

// The facades in the order they are created.
struct SessionFacades {
    CSessionUnrelatedAPI& unrelated;
    CSessionCreateAPI& create;
    CSessionCryptoVaultAPI& cryptoVault;
    CSessionDataStoreAPI& dataStore;
    CSessionPubKeyAPI& pubKey;
    CSessionRandNumAPI& randNum;
    CSessionCertAPI& cert;
    CSessionBSKAPI& bsk;
    CSessionOtpAPI& otp;
    CUtilsAPI& utils;
    CBiometricSPIAPI& biometricSpi;
    CNotificationAPI& notification;
};
SessionFacades GetSessionFacades() noexcept;

}  // namespace vesk
