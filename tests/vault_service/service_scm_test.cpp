// VESKAccess.exe under the service control manager: it reaches the running
// state, serves, and stops on the stop control. Registered under a test name
// so the product's own registration is never touched.
#include "common/service_harness.h"
#include "common/temp_dir.h"
#include "platform/unique_resource.h"
#include "vesk/config_file.h"

#include <gtest/gtest.h>

namespace {

using namespace Device::Config;

DWORD WaitForState(SC_HANDLE service, DWORD wanted, DWORD& pid) {
    SERVICE_STATUS_PROCESS status{};
    for (int i = 0; i < 200; ++i) {
        DWORD needed = 0;
        if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                    reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
            return 0;
        if (status.dwCurrentState == wanted) break;
        ::Sleep(50);
    }
    pid = status.dwProcessId;
    return status.dwCurrentState;
}

TEST(VaultServiceScm, StartsServesAndStopsUnderTheServiceManager) {
    testutil::TempDir dir;
    const std::wstring exe = dir.path() + L"VESKAccess.exe";
    ASSERT_TRUE(::CopyFileW((testutil::ThisExeDirectory() + L"VESKAccess.exe").c_str(), exe.c_str(),
                            FALSE));
    platform::UniqueServiceHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(scm);
    const wchar_t* name = L"ZozadVaultScmTest";
    if (platform::UniqueServiceHandle old(::OpenServiceW(scm.get(), name, SERVICE_ALL_ACCESS));
        old) {
        SERVICE_STATUS s;
        ::ControlService(old.get(), SERVICE_CONTROL_STOP, &s);
        ::DeleteService(old.get());
    }
    platform::UniqueServiceHandle service(::CreateServiceW(
        scm.get(), name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
        SERVICE_ERROR_NORMAL, exe.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(service) << ::GetLastError();

    ASSERT_TRUE(::StartServiceW(service.get(), 0, nullptr)) << ::GetLastError();
    DWORD pid = 0;
    EXPECT_EQ(WaitForState(service.get(), SERVICE_RUNNING, pid),
              static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_NE(pid, 0u);
    // Registered under a test name, it is trusted only as this test says.
    const testutil::TrustServerProcess trust(pid);
    ASSERT_TRUE(::WaitNamedPipeW(kVeskRequestPipeName, 5000));
    CConfigInfFile store(2);
    EXPECT_EQ(store.SetStringValue(0, L"Scm", L"V", L"served"), kConfigOk);
    std::wstring back;
    EXPECT_EQ(store.GetStringValue(0, L"Scm", L"V", back), kConfigOk);
    EXPECT_EQ(back, L"served");

    SERVICE_STATUS status{};
    EXPECT_TRUE(::ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(WaitForState(service.get(), SERVICE_STOPPED, pid),
              static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(::DeleteService(service.get()));
    service.reset();
    // Its process has ended, so the copy can be removed with the directory.
    for (int i = 0; i < 50 && !::DeleteFileW(exe.c_str()); ++i) ::Sleep(50);
}

}  // namespace
