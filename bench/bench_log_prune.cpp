// log-prune-scaling: one log call that rotates the component's file, with 100
// and with 1,000 rotated files of the component in the log folder (LogFileCount
// equal to that number, so each rotation also prunes the oldest). Printed as the
// growth exponent k of the rotation's cost between the two sizes
// (cost ~ files^k); goal k <= 1.1.
#include "bench_common.h"
#include "location/config_root.h"
#include "log/log_writer.h"
#include "platform/unique_resource.h"
#include "policy/library_startup.h"

#include <cmath>
#include <cstdarg>
#include <string>

namespace {

constexpr int32_t kScribe = 4;

int32_t Log(logging::CLogWriter& w, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t r = w.Log(1, 0, 1, L"Bench", format, args);
    va_end(args);
    return r;
}

std::wstring SettingsKey() {
    return Device::Config::GetConfigRoot() + L"\\" +
           Device::Config::GetDeploymentOption(kScribe).settingsKey;
}

void SetSetting(const wchar_t* name, DWORD value) {
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, SettingsKey().c_str(), name, REG_DWORD, &value,
                      sizeof value);
}

void RemoveSettings() {
    platform::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, SettingsKey().c_str(), 0,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
        return;
    for (const wchar_t* name : {L"LogLevel", L"LogFileSize", L"LogFileCount"})
        ::RegDeleteValueW(key.get(), name);
}

void RemoveComponentFiles(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    platform::UniqueFind find(::FindFirstFileW((dir + L"Scribe*").c_str(), &data));
    if (!find) return;
    do ::DeleteFileW((dir + data.cFileName).c_str());
    while (::FindNextFileW(find.get(), &data));
}

// Median time of a rotating log call with `files` rotated files present.
double RotationMicros(const std::wstring& dir, int files, int runs) {
    RemoveComponentFiles(dir);
    for (int i = 0; i < files; ++i) {
        const std::wstring path = dir + L"Scribe-old" + std::to_wstring(100000 + i) + L".log";
        platform::UniqueFile f(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    SetSetting(L"LogFileCount", static_cast<DWORD>(files));
    logging::CLogWriter writer(kScribe);  // reads the settings now
    const std::wstring line(700, L'r');   // each line takes the file past 1 KiB
    std::vector<double> times;
    for (int run = 0; run < runs + 3; ++run) {
        ::Sleep(2);  // distinct rotation stamps (ms resolution)
        const auto start = bench::Clock::now();
        Log(writer, L"%s", line.c_str());
        const double t = bench::MicrosSince(start);
        if (run >= 3) times.push_back(t);
    }
    return bench::Median(times);
}

}  // namespace

int main() {
    policy::StartLibrary();
    const std::wstring install = Device::Config::GetInstallDirectory();
    const std::wstring dir = install + L"\\logs\\";
    ::CreateDirectoryW(install.c_str(), nullptr);
    ::CreateDirectoryW((install + L"logs").c_str(), nullptr);
    SetSetting(L"LogLevel", 1);
    SetSetting(L"LogFileSize", 1);

    constexpr int kSmall = 100, kLarge = 1000, kRuns = 41;
    const double small = RotationMicros(dir, kSmall, kRuns);
    const double large = RotationMicros(dir, kLarge, kRuns);
    const double k = small > 0 && large > 0 ? std::log(large / small) / std::log(10.0) : 0;
    std::printf(
        "bench log-prune-scaling: k=%.2f goal<=1.10 %s (median rotation with %d files %.1f us, "
        "with %d files %.1f us, %d runs each)\n",
        k, small > 0 && k <= 1.10 ? "MET" : "MISSED", kSmall, small, kLarge, large, kRuns);

    RemoveComponentFiles(dir);
    RemoveSettings();
    return 0;
}
