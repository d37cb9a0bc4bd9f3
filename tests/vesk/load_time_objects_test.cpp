// The protocol objects that live from load to unload: one pipe client for the
// process, shared by every facade, and the process's monitor object.
#include "vesk/load_time_objects.h"
#include "pipe/named_pipe_client.h"
#include "pipe/vesk_monitor_api.h"
#include "platform/win.h"
#include "vesk/session_facades.h"
#include "vesk/utils_api.h"

#include <gtest/gtest.h>

namespace {

// Compares addresses, so every facade must point at the very object GetNamedPipeClient returns;
// the utils facade must also be the same object GetUtilsAPI hands out.
TEST(LoadTimeObjects, FacadesShareTheProcessPipeClient) {
    CNamedPipeClient* client = &vesk::GetNamedPipeClient();
    const vesk::SessionFacades f = vesk::GetSessionFacades();
    EXPECT_EQ(f.unrelated.GetPipeClient(), client);
    EXPECT_EQ(f.create.GetPipeClient(), client);
    EXPECT_EQ(f.cryptoVault.GetPipeClient(), client);
    EXPECT_EQ(f.dataStore.GetPipeClient(), client);
    EXPECT_EQ(f.pubKey.GetPipeClient(), client);
    EXPECT_EQ(f.randNum.GetPipeClient(), client);
    EXPECT_EQ(f.cert.GetPipeClient(), client);
    EXPECT_EQ(f.bsk.GetPipeClient(), client);
    EXPECT_EQ(f.otp.GetPipeClient(), client);
    EXPECT_EQ(f.utils.GetPipeClient(), client);
    EXPECT_EQ(&f.utils, &vesk::GetUtilsAPI());
    EXPECT_EQ(f.biometricSpi.GetPipeClient(), client);
    EXPECT_EQ(f.notification.GetPipeClient(), client);
    // The shared client is expected to carry no stop event.
    EXPECT_EQ(vesk::GetNamedPipeClient().GetStopEvent(), nullptr);
}

TEST(LoadTimeObjects, MonitorObjectNamesThePipeOfThisSession) {
    DWORD session = 99;
    // ProcessIdToSessionId overwrites the preset 99; if the call fails, the test stops before
    // comparing names.
    ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
    // The monitor's pipe name must equal what pipe_transport::MonitorPipeName builds for the
    // session this process runs in.
    EXPECT_EQ(vesk::GetVeskMonitorAPI().GetMonitorPipeName(),
              pipe_transport::MonitorPipeName(session));
}

}  // namespace
