// Policy queries through ZOZAD.dll with override off and logging filtered by
// the default level.
//  policy-bool-early-bound: RetrieveBoolPolicy through the interface from a
//    single-threaded apartment, against the floor of what the query has to
//    do: read the override switch (RegOpenKeyExW + RegQueryValueExW +
//    RegCloseKey) and one call of Lookout's method at position 7 (here the
//    substitute's). Lookout lives in the multithreaded apartment, so from here
//    that call goes through a proxy; the floor calls the same way, through a
//    proxy unmarshalled once from the global interface table.
//  policy-bool-late-bound: queries per second through IDispatch by name, as a
//    script makes them (GetIDsOfNames + Invoke each time).
//  policy-memory: the process's private bytes after 100,000 early-bound queries
//    against after the first 1,000: the growth may be at most 64 KiB (a leak
//    shows here first). The ratio is after/before; its goal is that bound.
//    Both samples are taken with the same number of threads in the process:
//    under Wine, back-to-back calls between apartments make the RPC runtime
//    start another worker thread at some moment, and keep it (measured: one
//    more thread, 3136 KiB of stacks and thread block, exactly what a thread
//    of our own costs), which is not a leak. When the counts differ, the
//    window of 99,000 queries starts again from the second sample, up to
//    three windows; the line gives the counts and the window.
#include "bench_common.h"
#include "platform/mta_usage.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/library_startup.h"
#include "policy/lookout_interface.h"
#include "zozad_h.h"

#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Bstr;
using platform::ComPtr;

constexpr wchar_t kSwitchKey[] = L"SOFTWARE\\Halvern\\Pellmark\\Temp";
constexpr wchar_t kLookoutPolicy[] = L"SOFTWARE\\LookoutSubstitute\\Policies\\kw_bench_flag";

std::wstring BinDir() {
    wchar_t exe[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring p = exe;
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

bool RegisterDll(const wchar_t* name) {
    const HMODULE m = ::LoadLibraryW((BinDir() + name).c_str());
    if (!m) return false;
    auto fn = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(::GetProcAddress(m, "DllRegisterServer")));
    return fn && SUCCEEDED(fn());
}

void SetDword(const wchar_t* key, const wchar_t* name, DWORD v) {
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_DWORD, &v, sizeof v);
}

// Private bytes of this process: its committed private memory, summed over
// the address space (the memory counters' PrivateUsage reads 0 under Wine).
double PrivateBytes() {
    double total = 0;
    MEMORY_BASIC_INFORMATION info{};
    for (const char* at = nullptr;
         ::VirtualQuery(at, &info, sizeof info) == sizeof info && info.RegionSize > 0;
         at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE)
            total += static_cast<double>(info.RegionSize);
    }
    return total;
}

// Threads of this process.
int ThreadCount() {
    const platform::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return -1;
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more;
         more = ::Thread32Next(snapshot.get(), &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
    return count;
}

// Bytes in the busy blocks of every heap of the process. The heaps keep freed
// memory committed, so a small leak shows here long before private bytes grow.
double HeapBytesInUse() {
    std::vector<HANDLE> heaps(64);
    DWORD count = ::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) {
        heaps.resize(count);
        count = ::GetProcessHeaps(count, heaps.data());
    }
    double total = 0;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!::HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (::HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        ::HeapUnlock(heaps[i]);
    }
    return total;
}

// Lookout created in the multithreaded apartment, as the library creates it,
// and its interface put into the global interface table; 0 on failure.
DWORD LookoutInMta(IGlobalInterfaceTable* git) {
    DWORD cookie = 0;
    std::thread([git, &cookie] {
        if (FAILED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
        {
            ComPtr<LookoutWrapper::ILookoutPolicy> p;
            if (SUCCEEDED(::CoCreateInstance(LookoutWrapper::kLookoutClsid, nullptr,
                                             CLSCTX_INPROC_SERVER,
                                             LookoutWrapper::kLookoutPolicyIid, p.put_void())))
                git->RegisterInterfaceInGlobal(p.get(), LookoutWrapper::kLookoutPolicyIid, &cookie);
        }
        ::CoUninitialize();
    }).join();
    return cookie;
}

}  // namespace

int main() {
    policy::StartLibrary();
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (!RegisterDll(L"ZOZAD.dll") || !RegisterDll(L"Lookout.dll")) {
        std::printf("bench policy: cannot register ZOZAD.dll and Lookout.dll\n");
        return 1;
    }
    SetDword(kSwitchKey, L"MachinePolicyOverrideEnabled", 0);
    SetDword(kLookoutPolicy, L"ErrorCode", 0);
    SetDword(kLookoutPolicy, L"Value", 1);

    const platform::MtaUsage mta;  // keeps the floor's Lookout, as the library keeps its own
    ComPtr<IKWPolicyProvider> provider;
    ComPtr<IGlobalInterfaceTable> git;
    ComPtr<LookoutWrapper::ILookoutPolicy>
        lookout;  // a proxy: this thread's apartment is single-threaded
    DWORD lookoutCookie = 0;
    if (FAILED(::CoCreateInstance(CLSID_KWPolicyProvider, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IKWPolicyProvider, provider.put_void())) ||
        FAILED(::CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalInterfaceTable, git.put_void())) ||
        (lookoutCookie = LookoutInMta(git.get())) == 0 ||
        FAILED(git->GetInterfaceFromGlobal(lookoutCookie, LookoutWrapper::kLookoutPolicyIid,
                                           lookout.put_void()))) {
        std::printf("bench policy: cannot create the classes\n");
        return 1;
    }
    const Bstr id = Bstr::Copy(L"kw_bench_flag");
    VARIANT_BOOL v = VARIANT_FALSE;
    if (provider->RetrieveBoolPolicy(id.get(), VARIANT_FALSE, &v) != S_OK || v != VARIANT_TRUE) {
        std::printf("bench policy: unexpected answer\n");
        return 1;
    }

    constexpr int kRuns = 31, kCalls = 200;
    std::vector<double> ours, floor, late;
    for (int run = 0; run < kRuns; ++run) {
        const bench::PairTimes pair = bench::TimeAlternating(
            run,
            [&] {
                const auto t = bench::Clock::now();
                for (int i = 0; i < kCalls; ++i)
                    provider->RetrieveBoolPolicy(id.get(), VARIANT_FALSE, &v);
                return bench::MicrosSince(t) / kCalls;
            },
            [&] {
                const auto t = bench::Clock::now();
                for (int i = 0; i < kCalls; ++i) {
                    HKEY key = nullptr;
                    DWORD value = 0, cb = sizeof value, type = 0;
                    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSwitchKey, 0, KEY_READ, &key) ==
                        ERROR_SUCCESS) {
                        ::RegQueryValueExW(key, L"MachinePolicyOverrideEnabled", nullptr, &type,
                                           reinterpret_cast<BYTE*>(&value), &cb);
                        ::RegCloseKey(key);
                    }
                    LONG answer = 0, code = 2;
                    lookout->GetBoolPolicy(0, id.get(), &answer, &code);
                }
                return bench::MicrosSince(t) / kCalls;
            });
        ours.push_back(pair.ours);
        floor.push_back(pair.floor);

        auto t = bench::Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            wchar_t name[] = L"RetrieveBoolPolicy";
            LPOLESTR names[] = {name};
            DISPID dispid = 0;
            provider->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
            VARIANT args[2];
            args[1].vt = VT_BSTR;  // arguments go in reverse order
            args[1].bstrVal = id.get();
            args[0].vt = VT_BOOL;
            args[0].boolVal = VARIANT_FALSE;
            DISPPARAMS params{args, nullptr, 2, 0};
            VARIANT result;
            ::VariantInit(&result);
            provider->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                             &result, nullptr, nullptr);
            ::VariantClear(&result);
        }
        late.push_back(bench::MicrosSince(t) / kCalls);
    }
    bench::Report("policy-bool-early-bound", ours, floor, 1.10);
    const double perQuery = bench::Median(late);
    std::printf(
        "bench policy-bool-late-bound: queries/s=%.0f (median %.1f us per query, %d runs)\n",
        perQuery > 0 ? 1e6 / perQuery : 0.0, perQuery, kRuns);

    // A fresh provider, so that what the runs above left behind is not counted.
    ComPtr<IKWPolicyProvider> fresh;
    if (FAILED(::CoCreateInstance(CLSID_KWPolicyProvider, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IKWPolicyProvider, fresh.put_void()))) {
        std::printf("bench policy-memory: cannot create the class\n");
        return 1;
    }
    constexpr int kWarm = 1000, kTotal = 100000, kMaxWindows = 3;
    for (int i = 0; i < kWarm; ++i) fresh->RetrieveBoolPolicy(id.get(), VARIANT_FALSE, &v);
    double before = 0, heapBefore = 0, after = 0, heapAfter = 0;
    int threadsBefore = 0, threadsAfter = -1, windows = 0;
    while (windows < kMaxWindows && threadsAfter != threadsBefore) {
        ++windows;
        before = PrivateBytes();
        heapBefore = HeapBytesInUse();
        threadsBefore = ThreadCount();
        for (int i = kWarm; i < kTotal; ++i) fresh->RetrieveBoolPolicy(id.get(), VARIANT_FALSE, &v);
        after = PrivateBytes();
        heapAfter = HeapBytesInUse();
        threadsAfter = ThreadCount();
    }
    const int startQueries = kWarm + (windows - 1) * (kTotal - kWarm);
    constexpr double kAllowedGrowth = 64 * 1024;
    const double ratio = before > 0 ? after / before : 0;
    const double goal = before > 0 ? (before + kAllowedGrowth) / before : 0;
    const bool met = before > 0 && threadsAfter == threadsBefore &&
                     after - before <= kAllowedGrowth && heapAfter - heapBefore <= kAllowedGrowth;
    std::printf(
        "bench policy-memory: ratio=%.4f goal<=%.4f %s (private bytes after %d queries %.0f "
        "KiB, after %d %.0f KiB, growth %.0f KiB, threads %d then %d, window %d of at most %d; "
        "heap bytes in use %.1f KiB, then %.1f KiB, growth %.1f KiB; each growth allowed 64 "
        "KiB)\n",
        ratio, goal, met ? "MET" : "MISSED", startQueries, before / 1024,
        startQueries + kTotal - kWarm, after / 1024, (after - before) / 1024, threadsBefore,
        threadsAfter, windows, kMaxWindows, heapBefore / 1024, heapAfter / 1024,
        (heapAfter - heapBefore) / 1024);
    fresh.reset();
    provider.reset();
    lookout.reset();
    git->RevokeInterfaceFromGlobal(lookoutCookie);
    git.reset();
    ::CoUninitialize();
    return 0;
}
