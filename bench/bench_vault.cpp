// vault-set-int: a redirected SetIntValue (registry store in an ordinary
// process -> vault-service store -> request -> VESKAccess.exe, which writes the
// registry), against the floor of the same request bytes exchanged with the
// same service by raw overlapped pipe calls.
// It runs a private copy of VESKAccess.exe in its console mode.
#include "bench_common.h"
#include "bench_vault_exchange.h"
#include "config/config_store_table.h"
#include "core/vesk_catalogue.h"
#include "location/config_root.h"
#include "pipe/named_pipe_client.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/library_startup.h"

#include <string>

namespace {

using namespace Device::Config;

class Service {
  public:
    bool Start() {
        wchar_t temp[MAX_PATH + 1] = {}, self[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring binDir(self);
        binDir.resize(binDir.find_last_of(L'\\') + 1);
        dir_ = std::wstring(temp) + L"zozad_bench_vault_" +
               std::to_wstring(::GetCurrentProcessId()) + L"\\";
        ::CreateDirectoryW(dir_.c_str(), nullptr);
        exe_ = dir_ + L"VESKAccess.exe";
        if (!::CopyFileW((binDir + L"VESKAccess.exe").c_str(), exe_.c_str(), FALSE)) return false;
        const std::wstring event =
            L"Local\\ZozadBenchVaultStop" + std::to_wstring(::GetCurrentProcessId());
        stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, event.c_str()));
        std::wstring cmd = L"\"" + exe_ + L"\" --console --stop-event " + event;
        STARTUPINFOW si{sizeof si};
        si.dwFlags = STARTF_USESTDHANDLES;  // keep the service's banner off our output
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              dir_.c_str(), &si, &pi))
            return false;
        process_.reset(pi.hProcess);
        platform::UniqueHandle thread(pi.hThread);
        for (int i = 0; i < 200; ++i) {
            if (::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return false;
            if (::WaitNamedPipeW(kVeskRequestPipeName, 50)) return true;
            ::Sleep(25);
        }
        return false;
    }
    ~Service() {
        if (process_) {
            ::SetEvent(stop_.get());
            if (::WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0)
                ::TerminateProcess(process_.get(), 1);
        }
        for (const wchar_t* f :
             {L"VESKAccess.exe", L"VaultStore\\VESKStore1.jnl", L"VaultStore\\VESKStore2.jnl"})
            ::DeleteFileW((dir_ + f).c_str());
        ::RemoveDirectoryW((dir_ + L"VaultStore").c_str());
        ::RemoveDirectoryW(dir_.c_str());
    }

  private:
    std::wstring dir_, exe_;
    platform::UniqueHandle stop_, process_;
};

}  // namespace

int main() {
    policy::StartLibrary();
    Service service;
    if (!service.Start()) {
        std::printf("bench vault-set-int: cannot start VESKAccess.exe (is the pipe taken?)\n");
        return 1;
    }
    const std::wstring key = GetConfigRoot() + L"\\UnitTest\\Bench";
    CConfigInf& store = GetConfigStore(0);

    // The floor sends exactly what the redirect sends for the same write.
    CVESKMsgConfigSetIntValue request;
    request.BuildBody([&](CVESKDataStream& s, bool commit) {
        s.WriteInt(0, commit);
        s.WriteWString(key, commit);
        s.WriteWString(L"V", commit);
        s.WriteInt(1, commit);
        s.WriteInt(0, commit);
    });
    request.FinalizeHeader();
    const std::vector<uint8_t> frame = bench::WireFrame(request);

    const platform::UniqueHandle floorEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    constexpr int kRuns = 300;
    std::vector<double> ours, floor;
    int failures = 0;
    for (int run = 0; run < kRuns + 10; ++run) {
        auto runOurs = [&] {
            const auto start = bench::Clock::now();
            if (store.SetIntValue(0, key, L"V", 1) != kConfigOk) ++failures;
            return bench::MicrosSince(start);
        };
        auto runFloor = [&] {
            const auto start = bench::Clock::now();
            if (!bench::RawVaultExchange(kVeskRequestPipeName, floorEvent.get(), frame)) ++failures;
            return bench::MicrosSince(start);
        };
        const auto t = bench::TimeAlternating(run, runOurs, runFloor);
        if (run >= 10) {
            ours.push_back(t.ours);
            floor.push_back(t.floor);
        }
    }
    if (failures) std::printf("vault-set-int: %d failed exchanges\n", failures);
    bench::Report("vault-set-int", ours, floor, 1.10);

    store.RemoveSubKey(0, GetConfigRoot() + L"\\UnitTest", L"Bench");
    return 0;
}
