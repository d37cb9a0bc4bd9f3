#pragma once
// Sets the three sources of a policy answer for the end-to-end tests: what
// Lookout (the substitute) resolves, the machine-policy value and the override
// switch, all below the configuration root the library reports.
#include "common/lookout_substitute_fixture.h"
#include "integration_support.h"

#include <string>

namespace integration {

inline const std::wstring kConfigRoot = L"SOFTWARE\\Halvern\\Pellmark";
inline const std::wstring kMachinePolicies = kConfigRoot + L"\\DeploymentOptions";
inline const std::wstring kSwitchKey = kConfigRoot + L"\\Temp";

inline void SetOverride(bool on) {
    if (on)
        SetDword(HKEY_LOCAL_MACHINE, kSwitchKey, L"MachinePolicyOverrideEnabled", 1);
    else
        DeleteValue(HKEY_LOCAL_MACHINE, kSwitchKey, L"MachinePolicyOverrideEnabled");
}
inline void SetMachineDword(const wchar_t* name, DWORD v) {
    SetDword(HKEY_LOCAL_MACHINE, kMachinePolicies, name, v);
}
inline void SetMachineString(const wchar_t* name, const std::wstring& v) {
    SetString(HKEY_LOCAL_MACHINE, kMachinePolicies, name, v);
}
inline void ClearMachine(const wchar_t* name) {
    DeleteValue(HKEY_LOCAL_MACHINE, kMachinePolicies, name);
}

}  // namespace integration
