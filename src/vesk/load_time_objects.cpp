#include "vesk/load_time_objects.h"

#include "pipe/named_pipe_client.h"
#include "pipe/vesk_monitor_api.h"
#include "vesk/session_facades.h"
#include "vesk/utils_api.h"

// All in one translation unit so that their construction order is the order of
// definition: the pipe client first (everything else points to it), then the
// facades, then the monitor-pipe name. Destruction runs in reverse at unload.
namespace {

CNamedPipeClient g_pipeClient;
CSessionUnrelatedAPI g_unrelated(&g_pipeClient);
CSessionCreateAPI g_create(&g_pipeClient);
CSessionCryptoVaultAPI g_cryptoVault(&g_pipeClient);
CSessionDataStoreAPI g_dataStore(&g_pipeClient);
CSessionPubKeyAPI g_pubKey(&g_pipeClient);
CSessionRandNumAPI g_randNum(&g_pipeClient);
CSessionCertAPI g_cert(&g_pipeClient);
CSessionBSKAPI g_bsk(&g_pipeClient);
CSessionOtpAPI g_otp(&g_pipeClient);
CUtilsAPI g_utils(&g_pipeClient);
CBiometricSPIAPI g_biometricSpi(&g_pipeClient);
CNotificationAPI g_notification(&g_pipeClient);
CVeskMonitorAPI g_monitor(g_pipeClient);

}  // namespace

namespace vesk {

CNamedPipeClient& GetNamedPipeClient() noexcept {
    return g_pipeClient;
}
CUtilsAPI& GetUtilsAPI() noexcept {
    return g_utils;
}
CVeskMonitorAPI& GetVeskMonitorAPI() noexcept {
    return g_monitor;
}

SessionFacades GetSessionFacades() noexcept {
    return {g_unrelated, g_create, g_cryptoVault, g_dataStore, g_pubKey,       g_randNum,
            g_cert,      g_bsk,    g_otp,         g_utils,     g_biometricSpi, g_notification};
}

}  // namespace vesk
