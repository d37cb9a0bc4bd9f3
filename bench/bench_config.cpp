// Configuration reads:
//   registry-get-int       registry store GetIntValue below HKEY_LOCAL_MACHINE against the
//                          floor of RegOpenKeyExW + RegQueryValueExW + RegCloseKey;
//   ini-get-int            INI store GetIntValue against the floor of the mutex wait, one
//                          GetPrivateProfileStringW of the same key and the release;
//   registry-get-int-hkcu  the current-user read (the shell and its user found once, checked
//                          on each call) against the machine read.
#include "bench_common.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/library_startup.h"
#include "stores/config_ini.h"
#include "stores/config_registry.h"
#include "vesk/config_file.h"

#include <cstdio>
#include <functional>
#include <string>

using namespace Device::Config;

namespace {

// An odd count, so the median is one real sample: Median of 2001 values returns v[1000] instead of
// averaging two.
constexpr int kSamples = 2001;
const std::wstring kKey = L"Software\\ZozadBench\\Config";

// Times single calls, ours and floor alternating call by call so that drift
// in the machine's load hits both alike; the medians of the single calls are
// what is reported.
void Measure(const std::function<bool()>& ours, const std::function<bool()>& floor,
             std::vector<double>& oursOut, std::vector<double>& floorOut, bool& ok) {
    // f() is called before it is combined with ok, so every call still runs after a failure, and
    // one failure keeps ok false for every later measurement.
    auto once = [&](const std::function<bool()>& f) {
        const auto start = bench::Clock::now();
        ok = f() && ok;
        return bench::MicrosSince(start);
    };
    // Twenty calls of each side warm the caches and the store before timing; their times are
    // dropped, but their results still count in ok.
    for (int i = 0; i < 20; ++i) once(ours), once(floor);  // warm-up
    // Even i (1001 times) times the floor first and odd i (1000 times) times ours first, so
    // neither side always runs second.
    for (int i = 0; i < kSamples; ++i) {
        if (i % 2) {
            oursOut.push_back(once(ours));
            floorOut.push_back(once(floor));
        } else {
            floorOut.push_back(once(floor));
            oursOut.push_back(once(ours));
        }
    }
}

// The key is created in the 64-bit view (KEY_WOW64_64KEY), the same view the floor opens;
// UniqueRegKey closes it on return.
bool SetDword(HKEY root, DWORD value) {
    platform::UniqueRegKey key;
    return ::RegCreateKeyExW(root, kKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                             nullptr, key.put(), nullptr) == ERROR_SUCCESS &&
           ::RegSetValueExW(key.get(), L"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value),
                            sizeof value) == ERROR_SUCCESS;
}

}  // namespace

int main() {
    policy::StartLibrary();
    // Both roots get the value, since the third measurement reads the current user's copy.
    if (!SetDword(HKEY_LOCAL_MACHINE, 42) || !SetDword(HKEY_CURRENT_USER, 42)) {
        std::printf("bench registry-get-int: could not prepare the registry\n");
        return 1;
    }
    CConfigInfRegistry registry(std::make_unique<CConfigInfFile>(kStoreRegistry));
    bool ok = true;

    std::vector<double> ours, floor;
    Measure(
        [&] {
            int32_t v = 0;
            // Index 0 is the machine read; the third measurement passes 1 for the current-user
            // read.
            return registry.GetIntValue(0, kKey, L"V", v) == kConfigOk && v == 42;
        },
        [&] {
            HKEY key = nullptr;
            DWORD v = 0, type = 0, size = sizeof v;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey.c_str(), 0,
                                KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
                return false;
            const bool read =
                ::RegQueryValueExW(key, L"V", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) ==
                ERROR_SUCCESS;
            ::RegCloseKey(key);
            return read && v == 42;
        },
        ours, floor, ok);
    // 1.05 allows our median to be at most 5% above the raw three-call floor.
    bench::Report("registry-get-int", ours, floor, 1.05);

    // INI: a private installation directory with a Data folder.
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // A directory named after the process id, so two runs at once do not share a file; an existing
    // directory makes CreateDirectoryW fail harmlessly.
    const std::wstring dir =
        std::wstring(temp) + L"zozad_bench_" + std::to_wstring(::GetCurrentProcessId()) + L"\\";
    ::CreateDirectoryW(dir.c_str(), nullptr);
    ::CreateDirectoryW((dir + L"Data").c_str(), nullptr);
    CConfigInfIni ini(dir);
    ok = ini.SetIntValue(0, L"Bench", L"V", 42) == kConfigOk && ok;
    // The floor waits on the same named mutex as the store, so both sides pay for the same lock.
    platform::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, kIniMutexName));
    // The floor reads the same section the store wrote, under the name IniSectionName gives for
    // index 0.
    const std::wstring section = IniSectionName(0, L"Bench");
    ours.clear();
    floor.clear();
    Measure(
        [&] {
            int32_t v = 0;
            return ini.GetIntValue(0, L"Bench", L"V", v) == kConfigOk && v == 42;
        },
        [&] {
            wchar_t buffer[200];
            ::WaitForSingleObject(mutex.get(), INFINITE);
            // 199 characters leaves room for the terminator in the 200-wide buffer.
            const DWORD n = ::GetPrivateProfileStringW(section.c_str(), L"V", L"", buffer, 199,
                                                       ini.FilePath().c_str());
            ::ReleaseMutex(mutex.get());
            return n == 6;
        },
        ours, floor, ok);
    bench::Report("ini-get-int", ours, floor, 1.05);

    ours.clear();
    floor.clear();
    // Here the machine read through our store serves as the floor for the current-user read.
    Measure(
        [&] {
            int32_t v = 0;
            return registry.GetIntValue(1, kKey, L"V", v) == kConfigOk && v == 42;
        },
        [&] {
            int32_t v = 0;
            return registry.GetIntValue(0, kKey, L"V", v) == kConfigOk && v == 42;
        },
        ours, floor, ok);
    // 3.0 lets the current-user read cost up to three times the machine read.
    bench::Report("registry-get-int-hkcu", ours, floor, 3.0);

    ::DeleteFileW(ini.FilePath().c_str());
    ::RemoveDirectoryW((dir + L"Data").c_str());
    ::RemoveDirectoryW(dir.c_str());
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\ZozadBench");
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\ZozadBench", KEY_WOW64_64KEY, 0);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ZozadBench");
    ::RegDeleteKeyExW(HKEY_CURRENT_USER, L"Software\\ZozadBench", KEY_WOW64_64KEY, 0);
    // ok is checked only after the cleanup, so the temporary files and keys are removed even when
    // a read failed.
    if (!ok) {
        std::printf("bench config: a read returned the wrong value\n");
        return 1;
    }
    return 0;
}
