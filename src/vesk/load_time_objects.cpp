#include "vesk/load_time_objects.h"

#include "pipe/named_pipe_client.h"
#include "pipe/vesk_monitor_api.h"
#include "vesk/session_facades.h"
#include "vesk/utils_api.h"

namespace {

// Members in construction order: the pipe client first (everything else points
// to it), then the facades, then the monitor-pipe name. Destruction runs in
// reverse at unload.
struct LoadTimeObjects {
    CNamedPipeClient pipeClient;
    CSessionUnrelatedAPI unrelated{&pipeClient};
    CSessionCreateAPI create{&pipeClient};
    CSessionCryptoVaultAPI cryptoVault{&pipeClient};
    CSessionDataStoreAPI dataStore{&pipeClient};
    CSessionPubKeyAPI pubKey{&pipeClient};
    CSessionRandNumAPI randNum{&pipeClient};
    CSessionCertAPI cert{&pipeClient};
    CSessionBSKAPI bsk{&pipeClient};
    CSessionOtpAPI otp{&pipeClient};
    CUtilsAPI utils{&pipeClient};
    CBiometricSPIAPI biometricSpi{&pipeClient};
    CNotificationAPI notification{&pipeClient};
    CVeskMonitorAPI monitor{pipeClient};
};

// Made by the composition root when the library loads, after the log sink is
// plugged (their constructors log); an accessor called before that makes them
// on the spot.
LoadTimeObjects& Objects() noexcept {
    static LoadTimeObjects objects;
    return objects;
}

}  // namespace

namespace vesk {

void CreateLoadTimeObjects() noexcept {
    (void)Objects();
}

CNamedPipeClient& GetNamedPipeClient() noexcept {
    return Objects().pipeClient;
}
CUtilsAPI& GetUtilsAPI() noexcept {
    return Objects().utils;
}
CVeskMonitorAPI& GetVeskMonitorAPI() noexcept {
    return Objects().monitor;
}

SessionFacades GetSessionFacades() noexcept {
    LoadTimeObjects& o = Objects();
    return {o.unrelated, o.create, o.cryptoVault, o.dataStore, o.pubKey,       o.randNum,
            o.cert,      o.bsk,    o.otp,         o.utils,     o.biometricSpi, o.notification};
}

}  // namespace vesk
