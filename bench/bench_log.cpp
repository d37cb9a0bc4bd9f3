// log-line-plain:     one level-1 line (LogLevel 4) against the floor of what
//                     each line needs: wait for the named mutex, open the file,
//                     move to its end, write the line, read the size, close, release.
// log-line-scrambled: the same line in the scrambled format against the plain one.
// log-filtered:       a call filtered out by its level against one atomic
//                     increment and one comparison (reported, no goal), with
//                     the amortized cost over ten calls.
// log-settings-reread: the tenth filtered call, which re-reads the five
//                     settings, against the floor of opening the settings key,
//                     reading the five values from it and closing it.
#include "bench_common.h"
#include "core/log_record.h"
#include "location/config_root.h"
#include "log/log_writer.h"
#include "platform/unique_resource.h"
#include "policy/library_startup.h"

#include <atomic>
#include <cstdarg>
#include <string>

namespace {

constexpr const wchar_t* kMessage = L"MyPolicy, pmsRet = %d, val = %s";

int32_t Log(logging::CLogWriter& w, uint32_t level, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t r = w.Log(level, 0, 161, L"CPolicyMgrStub::RetrieveBoolPolicy", format, args);
    va_end(args);
    return r;
}

void SetSetting(const wchar_t* name, DWORD value) {
    const std::wstring key = Device::Config::GetConfigRoot() + L"\\DeploymentOptions";
    platform::UniqueRegKey k;
    ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, k.put(), nullptr);
    ::RegSetValueExW(k.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                     sizeof(value));
}

void RemoveSettings() {
    const std::wstring key = Device::Config::GetConfigRoot() + L"\\DeploymentOptions";
    platform::UniqueRegKey k;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                        k.put()))
        return;
    for (const wchar_t* n : {L"LogLevel", L"LogFileSize", L"LogObfuscationEnabled"})
        ::RegDeleteValueW(k.get(), n);
}

}  // namespace

int main() {
    policy::StartLibrary();
    constexpr int kRuns = 600;
    const std::wstring install = Device::Config::GetInstallDirectory();
    const std::wstring dir = install + L"\\logs\\";
    ::CreateDirectoryW(install.c_str(), nullptr);
    ::CreateDirectoryW((install + L"logs").c_str(), nullptr);
    for (const wchar_t* f : {L"Lookout.log", L"Scribe.enl", L"BenchFloor.log"})
        ::DeleteFileW((dir + L"\\" + f).c_str());

    SetSetting(L"LogLevel", 4);
    SetSetting(L"LogFileSize", 1 << 20);  // no rotation during the runs
    SetSetting(L"LogObfuscationEnabled", 0);
    logging::CLogWriter plain(2);  // Lookout
    SetSetting(L"LogObfuscationEnabled", 1);
    logging::CLogWriter scrambled(4);  // Scribe
    RemoveSettings();

    // The floor writes a line of the same length with the same calls.
    platform::UniqueHandle floorMutex(
        ::CreateMutexW(nullptr, FALSE, L"Global\\BenchFloor_LogMutex"));
    const std::wstring floorPath = dir + L"\\BenchFloor.log";
    const std::vector<uint8_t> floorBytes = logging::EncodePlainLine(std::wstring(150, L'x'));
    auto runFloor = [&] {
        const auto start = bench::Clock::now();
        ::WaitForSingleObject(floorMutex.get(), INFINITE);
        HANDLE f =
            ::CreateFileW(floorPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        LARGE_INTEGER zero{}, size{};
        ::SetFilePointerEx(f, zero, nullptr, FILE_END);
        DWORD written = 0;
        ::WriteFile(f, floorBytes.data(), static_cast<DWORD>(floorBytes.size()), &written, nullptr);
        ::GetFileSizeEx(f, &size);
        ::CloseHandle(f);
        ::ReleaseMutex(floorMutex.get());
        return bench::MicrosSince(start);
    };
    auto runLine = [&](logging::CLogWriter& w) {
        const auto start = bench::Clock::now();
        Log(w, 1, kMessage, 2, L"true");
        return bench::MicrosSince(start);
    };

    std::vector<double> plainTimes, floorTimes, scrambledTimes, plainPairTimes;
    for (int run = 0; run < kRuns + 20; ++run) {
        double p, f, s;
        if (run % 2) {
            p = runLine(plain);
            f = runFloor();
            s = runLine(scrambled);
        } else {
            s = runLine(scrambled);
            f = runFloor();
            p = runLine(plain);
        }
        if (run >= 20) {
            plainTimes.push_back(p);
            floorTimes.push_back(f);
            scrambledTimes.push_back(s);
        }
    }
    bench::Report("log-line-plain", plainTimes, floorTimes, 1.25);
    bench::Report("log-line-scrambled", scrambledTimes, plainTimes, 1.05);

    // Filtered calls, at the default LogLevel 1 of a fresh writer. Calls 1-9 of
    // every ten make no platform call; the tenth re-reads the five settings.
    // Nine calls are timed together, since one is far below the clock's grain.
    std::atomic<int32_t> counter{0};
    volatile int32_t limit = 1;
    volatile int sink = 0;
    logging::CLogWriter atDefault(3);
    const std::wstring settingsKey = Device::Config::GetConfigRoot() + L"\\" +
                                     Device::Config::GetDeploymentOption(3).settingsKey;
    auto runSettingsFloor = [&] {
        const auto start = bench::Clock::now();
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, settingsKey.c_str(), 0,
                            KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
            for (const wchar_t* name : {L"LogLevel", L"LogFileSize", L"LogObfuscationEnabled",
                                        L"LogFileCount", L"LogSyncEnabled"}) {
                DWORD type = 0, value = 0, size = sizeof value;
                ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                   &size);
            }
            ::RegCloseKey(key);
        }
        return bench::MicrosSince(start);
    };
    std::vector<double> plainCalls, tenthCalls, amortized, floorFiltered, settingsFloor;
    for (int run = 0; run < 2000; ++run) {
        if (run % 2) settingsFloor.push_back(runSettingsFloor());
        auto start = bench::Clock::now();
        for (int i = 0; i < 9; ++i) Log(atDefault, 3, kMessage, 1, L"x");
        const double nine = bench::MicrosSince(start);
        start = bench::Clock::now();
        Log(atDefault, 3, kMessage, 1, L"x");
        const double tenth = bench::MicrosSince(start);
        if (run % 2 == 0) settingsFloor.push_back(runSettingsFloor());
        start = bench::Clock::now();
        for (int i = 0; i < 1000; ++i) {
            const int32_t n = counter.fetch_add(1) + 1;
            if (n % 10 == 0) sink = sink + 1;
            if (3 > limit) sink = sink + 1;
        }
        floorFiltered.push_back(bench::MicrosSince(start) / 1000);
        plainCalls.push_back(nine / 9);
        tenthCalls.push_back(tenth);
        amortized.push_back((nine + tenth) / 10);
    }
    const double o = bench::Median(plainCalls), f = bench::Median(floorFiltered);
    std::printf(
        "bench log-filtered: ratio=%.2f goal<=none REPORTED (median ours %.3f us, floor %.3f us, "
        "%zu runs; the tenth call, which re-reads the settings, %.1f us; amortized %.3f us)\n",
        f > 0 ? o / f : 0.0, o, f, plainCalls.size(), bench::Median(tenthCalls),
        bench::Median(amortized));
    bench::Report("log-settings-reread", tenthCalls, settingsFloor, 1.2);

    for (const wchar_t* file : {L"Lookout.log", L"Scribe.enl", L"BenchFloor.log"})
        ::DeleteFileW((dir + L"\\" + file).c_str());
    return 0;
}
