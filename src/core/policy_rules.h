#pragma once
// The rules of a policy query that need no platform: where a value came from
// (pmsRet), what that means to a COM caller, and the machine-policy value name
// of an identifier. Plain C++.
#include <cstdint>
#include <optional>
#include <string>

// Where a policy value came from.
enum PolicyMgrStubResult : int32_t {
    kPmsResolved = 0,           // resolved; override off
    kPmsMachine = 1,            // override on, machine value read
    kPmsResolvedNoMachine = 2,  // override on, machine value not readable: resolved value
    kPmsMachineFallback = 3,    // resolution failed, machine value read
    kPmsDefault = 4,            // resolution failed, machine value not readable: default
};

namespace policy {

// The code of a query that consulted the machine policy.
constexpr int32_t ConsultedResult(bool resolved, bool machineRead) noexcept {
    if (resolved) return machineRead ? kPmsMachine : kPmsResolvedNoMachine;
    return machineRead ? kPmsMachineFallback : kPmsDefault;
}

// The HRESULT of a policy query: S_OK (0) when the value came from where the
// rules wanted it (0, 1, 3), S_FALSE (1) for a fallback (2, 4).
constexpr int32_t kHresultOk = 0;     // S_OK
constexpr int32_t kHresultFalse = 1;  // S_FALSE
constexpr int32_t HresultForPmsRet(int32_t pmsRet) noexcept {
    return pmsRet == kPmsResolved || pmsRet == kPmsMachine || pmsRet == kPmsMachineFallback
               ? kHresultOk
               : kHresultFalse;
}

// The identifier from its fourth character on, without underscores
// ("xy_cache_size" -> "cachesize", "abc" -> "", the key's unnamed value). An
// identifier shorter than three characters has no name.
inline std::optional<std::wstring> MachinePolicyValueName(const std::wstring& policyId) {
    if (policyId.size() < 3) return std::nullopt;
    std::wstring name;
    name.reserve(policyId.size() - 3);
    for (size_t i = 3; i < policyId.size(); ++i)
        if (policyId[i] != L'_') name += policyId[i];
    return name;
}

}  // namespace policy
