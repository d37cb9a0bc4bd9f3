#pragma once
// Registers the Lookout substitute (Lookout.dll beside the test executable)
// for the test run and sets its answers in the registry.
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace testutil {

class LookoutSubstitute {
  public:
    static constexpr const wchar_t* kSettingsKey = L"SOFTWARE\\LookoutSubstitute";

    // Loads and registers the substitute; false when it cannot be found.
    static bool Register() { return Call("DllRegisterServer"); }
    static bool Unregister() { return Call("DllUnregisterServer"); }

    struct Answer {
        std::optional<DWORD> errorCode;  // nullopt: the error code is left untouched
        std::optional<DWORD> number;
        std::optional<std::wstring> text;
        bool nullString = false;
        std::optional<DWORD> hresult;  // what the method itself returns (S_OK when unset)
    };
    static void Set(const std::wstring& policyId, const Answer& a) {
        Clear(policyId);
        const std::wstring key = PolicyKey(policyId);
        ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, L"", sizeof(wchar_t));
        if (a.errorCode) SetDword(key, L"ErrorCode", *a.errorCode);
        if (a.number) SetDword(key, L"Value", *a.number);
        if (a.text)
            ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Value", REG_SZ, a.text->c_str(),
                              static_cast<DWORD>((a.text->size() + 1) * sizeof(wchar_t)));
        if (a.nullString) SetDword(key, L"NullString", 1);
        if (a.hresult) SetDword(key, L"HResult", *a.hresult);
    }
    static void Clear(const std::wstring& policyId) {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, PolicyKey(policyId).c_str());
    }
    // Makes the substitute refuse its policy interface (or offer it again).
    static void OfferInterface(bool offer) {
        SetDword(kSettingsKey, L"OfferInterface", offer ? 1 : 0);
    }

  private:
    static std::wstring PolicyKey(const std::wstring& policyId) {
        return std::wstring(kSettingsKey) + L"\\Policies\\" + policyId;
    }
    static void SetDword(const std::wstring& key, const wchar_t* name, DWORD v) {
        ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_DWORD, &v, sizeof v);
    }
    static bool Call(const char* entry) {
        wchar_t exe[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring path = exe;
        path.resize(path.find_last_of(L'\\') + 1);
        path += L"Lookout.dll";
        const HMODULE m = ::LoadLibraryW(path.c_str());  // stays loaded for the run
        if (!m) return false;
        auto fn = reinterpret_cast<HRESULT(WINAPI*)()>(
            reinterpret_cast<void*>(::GetProcAddress(m, entry)));
        return fn && SUCCEEDED(fn());
    }
};

// COM for the test's thread, in a single-threaded apartment.
class ComApartment {
  public:
    explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED)
        : hr_(::CoInitializeEx(nullptr, model)) {}
    ~ComApartment() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    HRESULT hr_;
};

}  // namespace testutil
