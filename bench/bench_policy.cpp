// Policy queries through ZOZAD.dll with override off and logging filtered by
// the default level.
//  policy-bool-early-bound: RetrieveBoolPolicy through the interface, against
//    the floor of what the query has to do: read the override switch
//    (RegOpenKeyExW + RegQueryValueExW + RegCloseKey) and one call of Lookout's
//    method at position 7 (here the substitute's).
//  policy-bool-late-bound: queries per second through IDispatch by name, as a
//    script makes them (GetIDsOfNames + Invoke each time).
//  policy-memory: the process's private bytes after 100,000 early-bound queries
//    against after the first 1,000: the growth may be at most 64 KiB (a leak
//    shows here first). The ratio is after/before; its goal is that bound.
#include "bench_common.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/library_startup.h"
#include "policy/lookout_interface.h"
#include "zozad_h.h"

#include <cstdio>
#include <string>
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

    ComPtr<IKWPolicyProvider> provider;
    ComPtr<LookoutWrapper::ILookoutPolicy> lookout;
    if (FAILED(::CoCreateInstance(CLSID_KWPolicyProvider, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IKWPolicyProvider, provider.put_void())) ||
        FAILED(::CoCreateInstance(LookoutWrapper::kLookoutClsid, nullptr, CLSCTX_INPROC_SERVER,
                                  LookoutWrapper::kLookoutPolicyIid, lookout.put_void()))) {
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
        auto t = bench::Clock::now();
        for (int i = 0; i < kCalls; ++i) provider->RetrieveBoolPolicy(id.get(), VARIANT_FALSE, &v);
        ours.push_back(bench::MicrosSince(t) / kCalls);

        t = bench::Clock::now();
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
        floor.push_back(bench::MicrosSince(t) / kCalls);

        t = bench::Clock::now();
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
    bench::Report("policy-bool-early-bound", ours, floor, 1.15);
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
    constexpr int kWarm = 1000, kTotal = 100000;
    for (int i = 0; i < kWarm; ++i) fresh->RetrieveBoolPolicy(id.get(), VARIANT_FALSE, &v);
    const double before = PrivateBytes(), heapBefore = HeapBytesInUse();
    for (int i = kWarm; i < kTotal; ++i) fresh->RetrieveBoolPolicy(id.get(), VARIANT_FALSE, &v);
    const double after = PrivateBytes(), heapAfter = HeapBytesInUse();
    constexpr double kAllowedGrowth = 64 * 1024;
    const double ratio = before > 0 ? after / before : 0;
    const double goal = before > 0 ? (before + kAllowedGrowth) / before : 0;
    const bool met =
        before > 0 && after - before <= kAllowedGrowth && heapAfter - heapBefore <= kAllowedGrowth;
    std::printf(
        "bench policy-memory: ratio=%.4f goal<=%.4f %s (private bytes after %d queries %.0f "
        "KiB, after %d %.0f KiB, growth %.0f KiB; heap bytes in use %.1f KiB, then %.1f KiB, "
        "growth %.1f KiB; each growth allowed 64 KiB)\n",
        ratio, goal, met ? "MET" : "MISSED", kWarm, before / 1024, kTotal, after / 1024,
        (after - before) / 1024, heapBefore / 1024, heapAfter / 1024,
        (heapAfter - heapBefore) / 1024);
    fresh.reset();
    provider.reset();
    lookout.reset();
    ::CoUninitialize();
    return 0;
}
