#include "config/config_store_table.h"
#include "common/config_test_util.h"
#include "common/log_capture.h"
#include "config/vesk_service_status.h"
#include "location/config_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Device::Config;
using configtest::RawSet;
using configtest::RegistryTest;

namespace {

// Tag of the service check's log lines; an empty log.Messages(kCheckTag) means the check wrote
// nothing.
constexpr wchar_t kCheckTag[] =
    L"Device::Config::`anonymous-namespace'::CheckVESKAccessStatusDynamically";

}  // namespace

// Run only inside a fresh child: the first uses race on many threads.
TEST(ChildProcess, DISABLED_FirstUseRace) {
    // All threads wait for each other before their first call, so the first uses overlap as
    // closely as possible.
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    struct Seen {
        CConfigInf* store = nullptr;
        std::wstring dir, temp;
    };
    std::vector<Seen> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread counts itself in and spins until all kThreads have arrived; without this
            // barrier, early threads could finish before later ones start.
            ++ready;
            while (ready.load() < kThreads) {
            }
            // In a fresh child, this is the first use of the store, the installation directory and
            // the Temp catalogue key path.
            seen[t] = {&GetConfigStore(0), GetInstallDirectory(), GetCatalogueKeyPath(kCatTemp)};
        });
    for (auto& th : threads) th.join();
    // A second store built by a losing thread would show up here as a different address.
    for (const Seen& s : seen) {
        EXPECT_EQ(seen[0].store, s.store);
        EXPECT_EQ(seen[0].dir, s.dir);
        EXPECT_EQ(seen[0].temp, s.temp);
    }
    // A call made after the race returns the same store as the racing threads.
    EXPECT_EQ(&GetConfigStore(0), seen[0].store);
}

// The race only means something in a process that has not used the globals yet. The child runs
// only the disabled test, and exit code 0 means its expectations held.
TEST(ConfigRoot, ConcurrentFirstUseSettlesOnOneOfEach) {
    configtest::ScratchDir dir;
    configtest::ChildProcess child(dir.Path(), L"race_child.exe",
                                   L"ChildProcess.DISABLED_FirstUseRace");
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(0u, child.Wait());
}

std::atomic<int> g_serviceChecks{0};
// Counts every call that goes through the service status hook, and reports the service as not
// running.
bool CountingServiceCheck() {
    ++g_serviceChecks;
    return false;  // not running
}

TEST(StoreSelection, KindZeroIsTheRegistryStoreWithoutAskingTheServiceManager) {
    // The hook stays in place only for this test; the counter is reset after it is installed.
    const zozad::ScopedSeam counting(ServiceStatusCheckSeam(), &CountingServiceCheck);
    g_serviceChecks = 0;
    CConfigInf& a = GetConfigStore(0);
    CConfigInf& b = GetConfigStore(0);
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(kStoreRegistry, a.GetConfigInfType());
    // Even a table whose directory and key path do not exist gives kind 0 the registry store
    // without calling the hook.
    CConfigStoreTable table(L"C:\\ZozadNoInstallation\\", L"SOFTWARE\\ZozadNoSuchRoot\\Temp");
    EXPECT_EQ(kStoreRegistry, table.GetStore(0).GetConfigInfType());
    EXPECT_EQ(g_serviceChecks, 0);
    // The hook does see the question where a kind needs the answer.
    EXPECT_EQ(kStoreIni, table.GetStore(2).GetConfigInfType());
    EXPECT_EQ(g_serviceChecks, 1);
}

namespace {

// Registers the stand-in service under the vault service's name, and removes
// it again.
class TestService {
  public:
    // On failure service_ stays empty, so Registered() is false and the destructor does nothing.
    TestService() {
        manager_.reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        if (!manager_) return;
        const std::wstring exe = configtest::OwnExeDir() + L"test_config_service.exe";
        service_.reset(::CreateServiceW(manager_.get(), L"VESKAccess", L"VESKAccess",
                                        SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                        SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, exe.c_str(),
                                        nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    ~TestService() {
        if (!service_) return;
        Stop();
        ::DeleteService(service_.get());
    }
    bool Registered() const { return service_.valid(); }
    // True only when StartService succeeds and the manager reports SERVICE_RUNNING within about 5
    // s.
    bool Start() { return ::StartServiceW(service_.get(), 0, nullptr) && WaitFor(SERVICE_RUNNING); }
    // The result of ControlService is ignored; success means the state reached SERVICE_STOPPED.
    bool Stop() {
        SERVICE_STATUS status{};
        ::ControlService(service_.get(), SERVICE_CONTROL_STOP, &status);
        return WaitFor(SERVICE_STOPPED);
    }

  private:
    // Polls 100 times, 50 ms apart. A failed status query counts as not there yet.
    bool WaitFor(DWORD state) {
        for (int i = 0; i < 100; ++i) {
            SERVICE_STATUS status{};
            if (::QueryServiceStatus(service_.get(), &status) && status.dwCurrentState == state)
                return true;
            ::Sleep(50);
        }
        return false;
    }
    platform::UniqueServiceHandle manager_, service_;
};

// Leaves the service manager without a vault service: a registration left
// behind by a demo or an aborted run is stopped and deleted (and not put back).
// False when one is still there afterwards.
bool RemoveServiceRegistration() {
    platform::UniqueServiceHandle manager(
        ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return false;
    {
        platform::UniqueServiceHandle service(::OpenServiceW(
            manager.get(), L"VESKAccess", SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
        // If there is no registration, that counts as success; any other reason for failing to
        // open counts as failure.
        if (!service) return ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
        SERVICE_STATUS status{};
        // The code waits for the service to stop only when the stop control was accepted. A
        // refused stop goes straight to deletion.
        if (::ControlService(service.get(), SERVICE_CONTROL_STOP, &status))
            for (int i = 0; i < 100 && status.dwCurrentState != SERVICE_STOPPED; ++i) {
                ::Sleep(50);
                if (!::QueryServiceStatus(service.get(), &status)) break;
            }
        // A service that is already marked for deletion counts as deleted.
        if (!::DeleteService(service.get()) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
            return false;
    }
    // The entry goes once its last handle is closed.
    for (int i = 0; i < 100; ++i) {
        platform::UniqueServiceHandle probe(
            ::OpenServiceW(manager.get(), L"VESKAccess", SERVICE_QUERY_STATUS));
        // Done once the name no longer opens.
        if (!probe && ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return true;
        ::Sleep(50);
    }
    // The entry was still there after about 5 s of probing.
    return false;
}

}  // namespace

class StoreTableTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // Tests that expect no service would otherwise see one left over from an earlier run.
        ASSERT_TRUE(RemoveServiceRegistration()) << "a VESKAccess service stays registered";
    }
    void SetFullRegistry(DWORD on) {
        // Writes the value under the Temp key that NewTable passes to each table.
        RawSet(HKEY_LOCAL_MACHINE, Path() + L"\\Temp", L"FullRegistryEnabled", REG_DWORD, &on,
               sizeof on);
    }
    std::unique_ptr<CConfigStoreTable> NewTable() {
        // Each table reads the setting once, so tests build a new table after they change it.
        return std::make_unique<CConfigStoreTable>(dir_.Path(), Path() + L"\\Temp");
    }
    configtest::ScratchDir dir_;
};

TEST_F(StoreTableTest, WithoutTheServiceKindsOneToThreeFallBackToIni) {
    testutil::LogCapture log;
    // "FullRegistryEnabled" missing counts as on: kinds 1 and 3 get the
    // registry store; kind 2 never does.
    auto table = NewTable();
    EXPECT_EQ(kStoreRegistry, table->GetStore(1).GetConfigInfType());
    EXPECT_EQ(kStoreRegistry, table->GetStore(3).GetConfigInfType());
    // Kinds 1 and 3 made no service check: nothing was logged under the check's tag.
    EXPECT_TRUE(log.Messages(kCheckTag).empty());
    EXPECT_EQ(kStoreIni, table->GetStore(2).GetConfigInfType());
    // Kind 2 does run the check. Because SetUp removed the registration, OpenService fails, and
    // that failure is logged once with its error code.
    EXPECT_EQ(std::vector<std::wstring>{L"OpenService failed with 1060"}, log.Messages(kCheckTag));
    const auto lines = log.Lines();
    const auto check =
        std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.tag == kCheckTag; });
    ASSERT_NE(lines.end(), check);
    // The first line that carries the check's tag must have this level word.
    EXPECT_EQ(0x81300001u, check->levelWord);

    SetFullRegistry(0);
    table = NewTable();
    // With the setting at 0, kinds 1 to 3 give the INI store, and kind 0 stays on the registry.
    for (int32_t kind : {1, 2, 3}) EXPECT_EQ(kStoreIni, table->GetStore(kind).GetConfigInfType());
    EXPECT_EQ(kStoreRegistry, table->GetStore(0).GetConfigInfType());
    // The INI store lives below the installation directory it was given.
    EXPECT_EQ(dir_.Path() + L"Data\\ConfigData.ini",
              static_cast<CConfigInfIni&>(table->GetStore(3)).FilePath());

    // Read once per table: a later change is not seen.
    SetFullRegistry(1);
    // The existing table still answers INI after the setting goes back to 1.
    EXPECT_EQ(kStoreIni, table->GetStore(1).GetConfigInfType());
}

TEST_F(StoreTableTest, RunningServiceYieldsTheVaultStoresAndIsRemembered) {
    TestService service;
    ASSERT_TRUE(service.Registered()) << "could not register VESKAccess";
    // With the setting at 0, kinds 1 and 3 cannot take the registry store, so any change in them
    // comes from the service.
    SetFullRegistry(0);
    testutil::LogCapture log;
    {
        // Registered but stopped: the INI store, and no failure line.
        auto table = NewTable();
        // A registered but stopped service gives INI for every kind, and stopped is not a failure,
        // so nothing is logged.
        for (int32_t kind : {1, 2, 3})
            EXPECT_EQ(kStoreIni, table->GetStore(kind).GetConfigInfType());
        EXPECT_TRUE(log.Messages(kCheckTag).empty());
    }
    ASSERT_TRUE(service.Start());
    auto table = NewTable();
    EXPECT_EQ(kStoreVault2, table->GetStore(2).GetConfigInfType());
    EXPECT_EQ(kStoreVault1, table->GetStore(1).GetConfigInfType());
    // Kind 3 stays on INI even while the service runs.
    EXPECT_EQ(kStoreIni, table->GetStore(3).GetConfigInfType());
    EXPECT_EQ(kStoreRegistry, table->GetStore(0).GetConfigInfType());
    EXPECT_EQ(kStoreRegistry, table->GetStore(9).GetConfigInfType());  // no such kind
    // A running service is remembered; the service manager is not asked again.
    ASSERT_TRUE(service.Stop());
    // The old table keeps kVault2 after the service stops. A new table asks again and falls back
    // to INI.
    EXPECT_EQ(kStoreVault2, table->GetStore(2).GetConfigInfType());
    EXPECT_EQ(kStoreIni, NewTable()->GetStore(2).GetConfigInfType());

    // Kind 2 ignores "FullRegistryEnabled".
    SetFullRegistry(1);
    ASSERT_TRUE(service.Start());
    // With the setting at 1, kind 2 still gives the vault store.
    EXPECT_EQ(kStoreVault2, NewTable()->GetStore(2).GetConfigInfType());
}
