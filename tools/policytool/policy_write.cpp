/*
 * Handles the set, delete and override commands. Each command checks its arguments, writes one
 * value through the machine-wide configuration store, and reports the result through Outcome.
 * Outcome says whether the write went straight to the registry or through the vault service.
 * RunPolicyWrite returns -1 for any other command so that the caller keeps dispatching.
 */
#include "policy_write.h"

#include "cli.h"
#include "config/config_store_table.h"
#include "core/vault_results.h"
#include "location/config_root.h"
#include "policy/policy_mgr_stub.h"
#include "stores/config_registry.h"

#include <cwchar>

namespace {

using namespace Device::Config;

// These match exit codes 0 and 2 of kwpolicy.
constexpr int kWritten = 0;
constexpr int kFailed = 2;
constexpr wchar_t kOverrideValue[] = L"MachinePolicyOverrideEnabled";

// Where a machine-wide write from this process goes: the registry store
// writes directly only inside the agent's privileged processes and hands the
// write to the vault service everywhere else.
std::wstring Route() {
    // Direct writing is checked for HKEY_LOCAL_MACHINE_ROOT on each report, so the message
    // reflects this process.
    return registry::IsDirectWriteAllowed(HKEY_LOCAL_MACHINE_ROOT)
               ? L"written directly to the registry"
               : L"redirected to the vault service (this process may not write machine-wide "
                 L"configuration itself), which wrote it";
}

int Outcome(ConfigResult r, const std::wstring& what) {
    if (r == kConfigOk) {
        cli::PrintLine(what + L": " + Route());
        return kWritten;
    }
    // The result code is printed as eight hex digits, followed by the vault description of that
    // code.
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08X", r);
    cli::PrintLine(L"FAILED: " + what + L": result " + code + L": " +
                   vesk::DescribeVaultResult(static_cast<int32_t>(r)) +
                   (registry::IsDirectWriteAllowed(HKEY_LOCAL_MACHINE_ROOT)
                        ? L""
                        : L" (a redirected write does not fall back to the registry)"));
    return kFailed;
}

int BadUsage(const std::wstring& problem) {
    return cli::BadUsage(L"kwpolicy", problem);
}

}  // namespace

int RunPolicyWrite(const std::vector<std::wstring>& args) {
    // -1 is outside the exit codes, so the caller can tell that this command is not one of these.
    if (args.empty() || (args[0] != L"set" && args[0] != L"delete" && args[0] != L"override"))
        return -1;
    CConfigInf& store = GetConfigStore(0);
    if (args[0] == L"override") {
        if (args.size() != 2) return BadUsage(L"override takes on or off");
        if (args[1] != L"on" && args[1] != L"off")
            return BadUsage(L"'" + args[1] + L"' is not on or off");
        const std::wstring key = GetCatalogueKeyPath(kCatTemp);
        // The switch is stored as 1 or 0 under the kCatTemp catalogue key.
        return Outcome(store.SetIntValue(0, key, kOverrideValue, args[1] == L"on" ? 1 : 0),
                       L"HKEY_LOCAL_MACHINE\\" + key + L" [" + kOverrideValue + L"] = " +
                           (args[1] == L"on" ? L"1" : L"0"));
    }
    // The id follows the type for set (set TYPE ID VALUE) and comes first for delete (delete ID).
    const size_t idIndex = args[0] == L"set" ? 2 : 1;
    if (args[0] == L"set" && args.size() != 4)
        return BadUsage(
            L"set takes a type, a policy id and a value, e.g. set ulong "
            L"kw_lock_timeout 300");
    if (args[0] == L"delete" && args.size() != 2) return BadUsage(L"delete takes one policy id");
    if (args[0] == L"set" && args[1] != L"bool" && args[1] != L"ulong" && args[1] != L"string")
        return BadUsage(L"unknown type '" + args[1] + L"' (bool, ulong or string)");
    const auto name = CPolicyMgrStub::MachinePolicyValueName(args[idIndex]);
    // An unmapped id is a failure with exit code 2, but it is not reported as bad usage.
    if (!name) {
        cli::PrintLine(L"FAILED: the policy identifier " + args[idIndex] +
                       L" names no machine policy");
        return kFailed;
    }
    const std::wstring key = GetCatalogueKeyPath(kCatDeploymentOptions);
    const std::wstring where = L"HKEY_LOCAL_MACHINE\\" + key + L" [" + *name + L"]";
    if (args[0] == L"delete") return Outcome(store.RemoveValue(0, key, *name), where + L" deleted");

    const std::wstring& type = args[1];
    const std::wstring& text = args[3];
    if (type == L"bool") {
        // Only lowercase true and false are accepted here, which is stricter than the default
        // check for get.
        if (text != L"true" && text != L"false")
            return BadUsage(L"'" + text + L"' is not true or false");
        return Outcome(store.SetBoolValue(0, key, *name, text == L"true"),
                       where + L" = " + (text == L"true" ? L"1" : L"0"));
    }
    if (type == L"ulong") {
        wchar_t* end = nullptr;
        // Overflow past 64 bits yields the maximum value, which the range check then rejects, so
        // errno is not needed. "0x1F" is written as 31.
        const unsigned long long v = std::wcstoull(text.c_str(), &end, 0);
        if (text.empty() || *end != L'\0' || v > 0xFFFFFFFFull || text[0] == L'-')
            return BadUsage(L"'" + text + L"' is not an unsigned 32-bit number");
        return Outcome(store.SetULongValue(0, key, *name, static_cast<uint32_t>(v)),
                       where + L" = " + std::to_wstring(v));
    }
    if (type == L"string")
        return Outcome(store.SetStringValue(0, key, *name, text), where + L" = \"" + text + L"\"");
    return kFailed;  // the type was checked above
}
