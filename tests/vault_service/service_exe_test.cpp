// The vault service as shipped: VESKAccess.exe serving the real pipe, the
// library's redirect reaching it, its registry writes landing, its own stores
// persisting across restarts, and its behaviour under load and when killed.
#include "common/child_process.h"
#include "common/log_capture.h"
#include "common/service_harness.h"
#include "common/temp_dir.h"
#include "config/config_store_table.h"
#include "location/config_root.h"
#include "round_trip.h"
#include "vault/request_handler.h"
#include "vault_service/pipe_server.h"
#include "vesk/config_file.h"
#include "vesk/utils_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace Device::Config;

std::wstring TestKey() {
    return GetConfigRoot() + L"\\UnitTest\\VaultService";
}

bool ReadMachineDword(const std::wstring& key, const std::wstring& name, DWORD& value) {
    platform::UniqueRegKey k;
    DWORD size = sizeof value, type = 0;
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                           k.put()) == ERROR_SUCCESS &&
           ::RegQueryValueExW(k.get(), name.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
}

bool MachineKeyExists(const std::wstring& key) {
    platform::UniqueRegKey k;
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                           k.put()) == ERROR_SUCCESS;
}

void DeleteMachineTree(const std::wstring& key) {
    platform::UniqueRegKey k;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                        k.put()) == ERROR_SUCCESS) {
        ::RegDeleteTreeW(k.get(), nullptr);
        k.reset();
        ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
    }
}

class VaultServiceExe : public ::testing::Test {
  protected:
    void SetUp() override {
        DeleteMachineTree(TestKey());
        ASSERT_TRUE(service_.Start()) << "VESKAccess.exe did not come up (pipe taken?)";
    }
    void TearDown() override {
        service_.Stop();
        DeleteMachineTree(TestKey());
    }
    testutil::TempDir dir_;
    testutil::ServiceProcess service_{dir_.path()};
};

TEST_F(VaultServiceExe, EveryOperationRoundTripsForEachKind) {
    for (int32_t kind : {0, 1, 2}) testutil::RoundTripEveryOperation(kind, TestKey());
}

TEST_F(VaultServiceExe, MachineWriteFromAnOrdinaryProcessIsRedirectedAndLands) {
    testutil::LogCapture log;
    // This test executable is no privileged process, so the registry store
    // hands the write to the service, which writes the registry itself.
    ASSERT_EQ(GetConfigStore(0).SetIntValue(0, TestKey(), L"Redirected", 42), kConfigOk);
    DWORD value = 0;
    ASSERT_TRUE(ReadMachineDword(TestKey(), L"Redirected", value));
    EXPECT_EQ(value, 42u);
    EXPECT_TRUE(log.Contains(L"Device::Config::CConfigInfRegistry::SetIntValue",
                             L"You can only write to HKEY_CURRENT_USER, Can not write to "
                             L"HKEY_LOCAL_MACHINERedirect the call to VESKAcess. The data is "
                             L"persisted."));

    // A path outside the configuration root is refused and nothing is written.
    const std::wstring outside = L"SOFTWARE\\ZozadVaultOutsideRoot";
    DeleteMachineTree(outside);
    EXPECT_EQ(ConfigSetIntValue(0, outside, L"V", 1, 0), veskaccess::kResultOutsideRoot);
    EXPECT_EQ(ConfigCreateSubKey(0, L"SOFTWARE", L"ZozadVaultOutsideRoot", 0),
              veskaccess::kResultOutsideRoot);
    EXPECT_FALSE(MachineKeyExists(outside));
}

TEST_F(VaultServiceExe, ServiceStoresSurviveARestart) {
    CConfigInfFile one(1), two(2);
    ASSERT_EQ(one.SetIntValue(0, L"Persist", L"V", 11), kConfigOk);
    ASSERT_EQ(two.SetMultiStringValue(1, L"Persist", L"V", {L"x", L"y"}), kConfigOk);
    service_.Stop();
    int32_t v = 0;
    EXPECT_EQ(one.GetIntValue(0, L"Persist", L"V", v), static_cast<ConfigResult>(-1));  // down
    ASSERT_TRUE(service_.Start());
    EXPECT_EQ(one.GetIntValue(0, L"Persist", L"V", v), kConfigOk);
    EXPECT_EQ(v, 11);
    StringList list;
    EXPECT_EQ(two.GetMultiStringValue(1, L"Persist", L"V", list), kConfigOk);
    EXPECT_EQ(list, (StringList{L"x", L"y"}));
    // Also after a kill: a write reported with 0 is already on disk.
    ASSERT_EQ(one.SetIntValue(0, L"Persist", L"V", 12), kConfigOk);
    service_.Kill();
    ASSERT_TRUE(service_.Start());
    EXPECT_EQ(one.GetIntValue(0, L"Persist", L"V", v), kConfigOk);
    EXPECT_EQ(v, 12);
}

// Killing the service while clients are in the middle of exchanges: every
// call still returns, with 0 or -1, within the client's time-outs.
TEST_F(VaultServiceExe, KilledServiceGivesMinusOneWithinTheTimeouts) {
    std::atomic<bool> killed{false};
    std::atomic<int> odd{0}, failures{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 6; ++t) {
        clients.emplace_back([&, t] {
            CConfigInfFile store(1);
            for (int i = 0;; ++i) {
                const ConfigResult r = store.SetIntValue(0, L"Kill", L"T" + std::to_wstring(t), i);
                if (r == static_cast<ConfigResult>(-1)) {
                    ++failures;
                    if (killed) return;
                } else if (r != kConfigOk) {
                    ++odd;
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service_.Kill();
    killed = true;
    const auto start = std::chrono::steady_clock::now();
    for (auto& c : clients) c.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(odd.load(), 0);
    EXPECT_GE(failures.load(), 6);
}

DWORD RunVaultctl(const std::wstring& args) {
    std::wstring cmd = L"\"" + testutil::ThisExeDirectory() + L"vaultctl.exe\" " + args;
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi))
        return 255;
    platform::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    DWORD code = 255;
    if (::WaitForSingleObject(process.get(), 60000) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(process.get(), &code);
    return code;
}

// Programs other than this test talk to the service only as the service
// manager runs it, so these run it that way.
class VaultServiceUnderScm : public ::testing::Test {
  protected:
    void SetUp() override {
        DeleteMachineTree(TestKey());
        ASSERT_TRUE(service_.registered()) << ::GetLastError();
        ASSERT_TRUE(service_.Start()) << "the service did not come up under the service manager";
    }
    void TearDown() override { DeleteMachineTree(TestKey()); }
    testutil::TempDir dir_;
    testutil::ScmVaultService service_{dir_.path()};
};

TEST_F(VaultServiceUnderScm, VaultctlWritesThroughTheRedirectAndFailsCleanlyWithoutIt) {
    EXPECT_EQ(RunVaultctl(L"set-int 0 UnitTest\\VaultService Tool 9"), 0u);
    DWORD v = 0;
    EXPECT_TRUE(ReadMachineDword(TestKey(), L"Tool", v));
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(RunVaultctl(L"get-int 0 UnitTest\\VaultService Tool"), 0u);
    // Wine's user is an administrator: the earlier version's entries (none
    // here) are its to remove.
    EXPECT_EQ(RunVaultctl(L"remove-legacy 2"), 0u);
    EXPECT_EQ(RunVaultctl(L"remove-legacy 0"), 2u);
    ASSERT_TRUE(service_.Stop());
    // No fallback: with the service down the redirected write fails.
    EXPECT_EQ(RunVaultctl(L"set-int 0 UnitTest\\VaultService Tool 10"), 2u);
    EXPECT_TRUE(ReadMachineDword(TestKey(), L"Tool", v));
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(RunVaultctl(L"set-int 7 X Y 1"), 2u);
}

// While the service is stopped anyone may create its pipe. Whoever does hears
// nothing from the library: not from another program, not from this one.
TEST_F(VaultServiceUnderScm, ASquatterOnThePipeReceivesNoRequest) {
    ASSERT_TRUE(service_.Stop());
    std::atomic<int> received{0};
    veskaccess::PipeServerOptions options;
    options.pipeName = kVeskRequestPipeName;
    options.workers = 2;
    veskaccess::CVaultPipeServer squatter(options, [&](CVESKMessage&, veskaccess::CallerSource&) {
        ++received;
        return veskaccess::CRequestHandler::UnknownRequestReply();
    });
    ASSERT_TRUE(squatter.Start());
    testutil::LogCapture log;
    EXPECT_EQ(RunVaultctl(L"set-int 0 UnitTest\\VaultService Tool 11"), 2u);
    EXPECT_EQ(RunVaultctl(L"set-string 1 UnitTest\\VaultService Secret s"), 2u);
    CConfigInfFile store(1);
    EXPECT_EQ(store.SetStringValue(0, L"Squat", L"V", L"secret"), static_cast<ConfigResult>(-1));
    EXPECT_EQ(GetConfigStore(0).SetIntValue(0, TestKey(), L"Squat", 1),
              static_cast<ConfigResult>(-1));
    EXPECT_EQ(received.load(), 0);
    // The refusal says why.
    const auto refusals = log.Messages(L"CNamedPipeClient::Require");
    EXPECT_TRUE(std::any_of(refusals.begin(), refusals.end(),
                            [](const std::wstring& m) {
                                return m.find(L"Not sending to") != std::wstring::npos &&
                                       m.find(L"the service is not running") != std::wstring::npos;
                            }))
        << refusals.size() << " lines";
    squatter.Stop();
    DWORD v = 0;
    EXPECT_FALSE(ReadMachineDword(TestKey(), L"Squat", v));
}

// One process's share of the load: 8 threads, each 250 writes and 250 reads
// of values of its own, half through the redirect of the registry store and
// half through the service's store of kind 1.
int RunLoadShare(int process) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const int32_t kind = t % 2;
            CConfigInfFile direct(kind);
            CConfigInf& w = kind == 0 ? GetConfigStore(0) : static_cast<CConfigInf&>(direct);
            const std::wstring key = TestKey() + L"\\Load\\P" + std::to_wstring(process);
            for (int i = 0; i < 250; ++i) {
                const std::wstring name = L"T" + std::to_wstring(t) + L"V" + std::to_wstring(i);
                const int32_t value = process * 1000000 + t * 10000 + i;
                int32_t back = -1;
                const ConfigResult set = w.SetIntValue(0, key, name, value);
                const ConfigResult get = direct.GetIntValue(0, key, name, back);
                if (set != kConfigOk || get != kConfigOk || back != value) {
                    if (++failures < 5)
                        ADD_FAILURE() << "kind " << kind << " set 0x" << std::hex << set
                                      << " get 0x" << get << std::dec << " value " << back;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    return failures.load();
}

TEST(VaultLoadWorker, RunShare) {
    wchar_t share[16] = {};
    wchar_t server[16] = {};
    if (!::GetEnvironmentVariableW(L"ZOZAD_VAULT_LOAD_SHARE", share, 16) ||
        !::GetEnvironmentVariableW(L"ZOZAD_VAULT_SERVER_PID", server, 16))
        GTEST_SKIP() << "runs only as the second process of the load test";
    const testutil::TrustServerProcess trust(static_cast<uint32_t>(_wtoi(server)));
    EXPECT_EQ(RunLoadShare(_wtoi(share)), 0);
}

TEST_F(VaultServiceExe, SixteenClientsInTwoProcessesLoseNothing) {
    // The second process is this test executable running only its share.
    ::SetEnvironmentVariableW(L"ZOZAD_VAULT_LOAD_SHARE", L"2");
    ::SetEnvironmentVariableW(L"ZOZAD_VAULT_SERVER_PID",
                              std::to_wstring(service_.processId()).c_str());
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const testutil::ChildTestReport report;
    std::wstring cmd =
        L"\"" + std::wstring(self) + L"\" " + report.Args(L"VaultLoadWorker.RunShare");
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    const BOOL started = ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                          nullptr, &si, &pi);
    ::SetEnvironmentVariableW(L"ZOZAD_VAULT_LOAD_SHARE", nullptr);
    ::SetEnvironmentVariableW(L"ZOZAD_VAULT_SERVER_PID", nullptr);
    ASSERT_TRUE(started);
    platform::UniqueHandle process(pi.hProcess), thread(pi.hThread);

    EXPECT_EQ(RunLoadShare(1), 0);
    ASSERT_EQ(::WaitForSingleObject(process.get(), 120000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u) << "the second process saw failed exchanges";
    EXPECT_EQ(report.Problem(), "");
    // The redirected writes are in the registry itself.
    DWORD v = 0;
    EXPECT_TRUE(ReadMachineDword(TestKey() + L"\\Load\\P2", L"T0V249", v));
    EXPECT_EQ(v, 2000249u);
}

}  // namespace
