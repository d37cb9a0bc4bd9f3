// vault-set-int: a redirected SetIntValue (registry store in an ordinary
// process -> vault-service store -> request -> VESKAccess.exe, which writes the
// registry), against the floor of the same request bytes exchanged with the
// same service by raw overlapped pipe calls.
// It runs a private copy of VESKAccess.exe in its console mode.
#include "bench_common.h"
#include "bench_vault_exchange.h"
#include "common/service_harness.h"
#include "common/temp_dir.h"
#include "config/config_store_table.h"
#include "core/vesk_catalogue.h"
#include "location/config_root.h"
#include "pipe/named_pipe_client.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/library_startup.h"

#include <string>

using namespace Device::Config;

int main() {
    policy::StartLibrary();
    testutil::TempDir dir;
    testutil::ServiceProcess service(dir.path());
    if (!service.Start(L"", true)) {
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
