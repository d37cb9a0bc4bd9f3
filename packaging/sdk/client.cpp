// An early-bound C++ client of ZOZAD: asks for one policy of each type and
// the installation facts. Build with mingw-w64 (or any Windows C++ compiler):
//   x86_64-w64-mingw32-g++ -municode -o client.exe client.cpp zozad_i.c -lole32 -loleaut32 -luuid
// Usage: client [POLICY_ID]   (exit code 0 answered, 2 failed)
#include <windows.h>

#include <cstdio>

#include "zozad_h.h"

// Prints a failed call and gives the exit code for it.
static int Failed(const char* what, HRESULT hr) {
    std::printf("%s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
    return 2;
}

int wmain(int argc, wchar_t** argv) {
    const wchar_t* id = argc > 1 ? argv[1] : L"kw_retry_count";
    // The classes are thread-neutral ("Both"): any apartment may create them.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return Failed("CoInitializeEx", hr);
    int rc = 0;
    IKWPolicyProvider* policy = nullptr;
    hr = CoCreateInstance(CLSID_KWPolicyProvider, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IKWPolicyProvider, reinterpret_cast<void**>(&policy));
    if (FAILED(hr)) {
        rc = Failed("CoCreateInstance(KWPolicyProvider)", hr);
    } else {
        BSTR policyId = SysAllocString(id);
        ULONG value = 0;
        // S_OK: the value is the policy; S_FALSE: the default (or the resolved
        // value standing in for a missing machine policy) was returned.
        hr = policy->RetrieveUnsignedLongPolicy(policyId, 5, &value);
        if (FAILED(hr))
            rc = Failed("RetrieveUnsignedLongPolicy", hr);
        else
            std::printf("%ls = %lu (%s)\n", id, value, hr == S_OK ? "policy" : "default");
        SysFreeString(policyId);
        policy->Release();
    }
    IAboutInfoProvider* about = nullptr;
    hr = CoCreateInstance(CLSID_AboutInfoProvider, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IAboutInfoProvider, reinterpret_cast<void**>(&about));
    if (FAILED(hr)) {
        rc = Failed("CoCreateInstance(AboutInfoProvider)", hr);
    } else {
        BSTR path = nullptr;
        if (SUCCEEDED(hr = about->GetKWInstallPath(&path)))
            std::printf("installed in %ls\n", path);
        else
            rc = Failed("GetKWInstallPath", hr);
        SysFreeString(path);
        about->Release();
    }
    CoUninitialize();
    return rc;
}
