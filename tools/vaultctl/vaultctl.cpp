// vaultctl: reads and writes one configuration value through the store that
// the library hands out for a store kind, from an ordinary process, and says
// which store served it.
//   vaultctl set-int KIND KEY NAME VALUE     vaultctl get-int KIND KEY NAME
//   vaultctl set-string KIND KEY NAME VALUE  vaultctl get-string KIND KEY NAME
//   vaultctl remove-legacy KIND
// KIND is 0 (registry; machine-wide writes go to the vault service), 1 or 2
// (the vault service's stores while it runs, the INI store otherwise) or 3
// (INI). KEY is relative to the configuration root; the root key is
// HKEY_LOCAL_MACHINE. remove-legacy removes, from the vault service's store of
// kind 1 or 2, the current-user entries of an earlier version, which every
// user has received a copy of (administrators only). Exit code 0 on success,
// 2 on bad usage or when the store refused. Output is UTF-8, with control and
// bidirectional formatting characters escaped (cli::Line).
#include "cli.h"
#include "config/config_store_table.h"
#include "core/service_contract.h"
#include "core/vault_results.h"
#include "location/config_root.h"
#include "platform/win.h"
#include "policy/library_startup.h"
#include "vesk/config_file.h"

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

using namespace Device::Config;

const wchar_t* StoreName(int32_t type) {
    switch (type) {
        case 0:
            return L"registry store";
        case 1:
        case 2:
            return L"vault-service store";
        case 3:
            return L"INI store";
        default:
            return L"unknown store";
    }
}

// Where a write through the store of `kind` goes from this process.
std::wstring WriteTarget(CConfigInf& store) {
    const int32_t type = store.GetConfigInfType();
    if (type == 0)
        return L"registry store (machine-wide writes from this process are redirected to the "
               L"vault service)";
    return std::wstring(StoreName(type)) + L" (kind " + std::to_wstring(type) + L")";
}

constexpr wchar_t kTool[] = L"vaultctl";
constexpr wchar_t kUsage[] =
    L"usage: vaultctl set-int|set-string KIND KEY NAME VALUE\n"
    L"       vaultctl get-int|get-string KIND KEY NAME\n"
    L"       vaultctl remove-legacy 1|2     (administrators: drop the current-user\n"
    L"        entries an earlier version kept for all users; each user has a copy)\n"
    L"  KIND  0 registry (machine-wide writes go to the vault service), 1 or 2 the\n"
    L"        vault service's stores (the INI store while it is down), 3 INI store\n"
    L"  KEY   below the configuration root in HKEY_LOCAL_MACHINE\n"
    L"examples:\n"
    L"  vaultctl set-string 1 Keywarden\\Integration Server sso.example.internal\n"
    L"  vaultctl get-int 0 DeploymentOptions LogLevel\n"
    L"Values are printed as UTF-8, control and bidirectional formatting characters\n"
    L"as \\xHH or \\uHHHH (a backslash that would read as one as \\x5C).\n"
    L"Exit code: 0 done, 2 bad usage or the store refused.\n";

int Report(ConfigResult r, const std::wstring& what) {
    if (r == kConfigOk) return 0;
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08x", static_cast<unsigned>(r));
    cli::PrintLine(L"FAILED: " + what + L": result " + code + L": " +
                   vesk::DescribeVaultResult(static_cast<int32_t>(r)));
    return cli::kExitFailed;
}

// Removes every key and value of the legacy current-user root of the vault
// service's store `kind`.
int RemoveLegacy(int32_t kind) {
    CConfigInfFile store(kind);
    constexpr int32_t kLegacy = vesk::contract::kLegacyCurrentUserRoot;
    StringList keys, values;
    ConfigResult r = store.GetSubKeyList(kLegacy, L"", keys);
    if (r == kConfigOk) r = store.GetSubValueNameList(kLegacy, L"", values);
    if (r != kConfigOk) return Report(r, L"list the earlier version's current-user entries");
    for (const auto& k : keys)
        if ((r = store.RemoveSubKey(kLegacy, L"", k)) != kConfigOk)
            return Report(r, L"remove " + k);
    for (const auto& v : values)
        if ((r = store.RemoveValue(kLegacy, L"", v)) != kConfigOk) return Report(r, L"remove " + v);
    cli::PrintLine(L"removed " + std::to_wstring(keys.size()) + L" keys and " +
                   std::to_wstring(values.size()) +
                   L" values of the earlier version's current-user entries from store " +
                   std::to_wstring(kind));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    policy::StartLibrary();
    for (int i = 1; i < argc; ++i)
        if (cli::IsHelp(argv[i])) return cli::Help(kUsage);
    if (argc < 2)
        return cli::BadUsage(kTool,
                             L"no command given (set-int, set-string, get-int, get-string or "
                             L"remove-legacy)");
    const std::wstring verb = argv[1];
    if (verb == L"remove-legacy") {
        if (argc != 3 || (std::wcscmp(argv[2], L"1") != 0 && std::wcscmp(argv[2], L"2") != 0))
            return cli::BadUsage(kTool, L"remove-legacy takes KIND, 1 or 2");
        return RemoveLegacy(argv[2][0] - L'0');
    }
    const bool set = verb == L"set-int" || verb == L"set-string";
    if (!set && verb != L"get-int" && verb != L"get-string")
        return cli::BadUsage(
            kTool, L"unknown command '" + verb + L"' (set-int, set-string, get-int or get-string)");
    if (argc != (set ? 6 : 5))
        return cli::BadUsage(
            kTool, verb + (set ? L" takes KIND KEY NAME VALUE" : L" takes KIND KEY NAME"));
    wchar_t* end = nullptr;
    const long kind = std::wcstol(argv[2], &end, 10);
    if (!argv[2][0] || *end != L'\0' || kind < 0 || kind > 3)
        return cli::BadUsage(
            kTool, L"'" + std::wstring(argv[2]) + L"' is not a store kind (0, 1, 2 or 3)");
    const std::wstring key = GetConfigRoot() + (argv[3][0] ? L"\\" + std::wstring(argv[3]) : L"");
    const std::wstring name = argv[4];
    CConfigInf& store = GetConfigStore(static_cast<int32_t>(kind));

    if (set) {
        ConfigResult r;
        if (verb == L"set-int") {
            errno = 0;
            const long value = std::wcstol(argv[5], &end, 10);
            if (!argv[5][0] || *end != L'\0' || errno != 0)
                return cli::BadUsage(kTool,
                                     L"'" + std::wstring(argv[5]) + L"' is not a 32-bit number");
            r = store.SetIntValue(0, key, name, static_cast<int32_t>(value));
        } else {
            r = store.SetStringValue(0, key, name, argv[5]);
        }
        cli::PrintLine(L"write HKEY_LOCAL_MACHINE\\" + key + L" [" + name + L"] via " +
                       WriteTarget(store));
        if (r == kConfigOk) cli::PrintLine(L"OK");
        return Report(r, L"write");
    }
    ConfigResult r;
    std::wstring shown;
    if (verb == L"get-int") {
        int32_t v = 0;
        r = store.GetIntValue(0, key, name, v);
        shown = std::to_wstring(v);
    } else {
        r = store.GetStringValue(0, key, name, shown);
    }
    cli::PrintLine(L"read HKEY_LOCAL_MACHINE\\" + key + L" [" + name + L"] from the " +
                   StoreName(store.GetConfigInfType()) + L" (kind " +
                   std::to_wstring(store.GetConfigInfType()) + L")");
    if (r == kConfigOk) cli::PrintLine(shown);
    return Report(r, L"read");
}
