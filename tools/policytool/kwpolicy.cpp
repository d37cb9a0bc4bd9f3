// kwpolicy: ask the library for a policy the way its callers do (through
// ZOZAD.PolicyProvider) and say where the answer came from.
//
//   kwpolicy get bool|ulong|string ID DEFAULT [--json]
//   kwpolicy about [--json]
//   kwpolicy set bool|ulong|string ID VALUE | delete ID | override on|off
//
// Exit code: 0 for S_OK (or a write done), 1 for S_FALSE (a fallback
// answered), 2 for bad usage or an error.
#include "cli.h"
#include "config/config_store_table.h"
#include "core/com_error.h"
#include "core/names.h"
#include "location/config_root.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/library_startup.h"
#include "policy/lookout_wrapper.h"
#include "policy/policy_mgr_stub.h"
#include "policy_source.h"
#include "policy_write.h"
#include "zozad_h.h"

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::Bstr;
using platform::ComPtr;

constexpr int kExitOk = cli::kExitDone;
constexpr int kExitFallback = cli::kExitCaveat;
constexpr int kExitError = cli::kExitFailed;
constexpr wchar_t kTool[] = L"kwpolicy";

void Print(const std::wstring& text) {
    // Console output as UTF-8 so that non-ASCII policy values survive pipes.
    const std::string out = cli::Utf8(text);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

std::wstring Hex(int32_t hr) {
    wchar_t buf[16];
    std::swprintf(buf, 16, L"0x%08X", static_cast<unsigned>(hr));
    return buf;
}

std::wstring JsonString(const std::wstring& s) {
    std::wstring out = L"\"";
    for (const wchar_t c : s) {
        if (c == L'"' || c == L'\\') {
            out += L'\\';
            out += c;
        } else if (c < 0x20) {
            wchar_t buf[8];
            std::swprintf(buf, 8, L"\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + L"\"";
}

constexpr wchar_t kUsage[] =
    L"usage:\n"
    L"  kwpolicy get bool ID true|false [--json]\n"
    L"  kwpolicy get ulong ID NUMBER [--json]\n"
    L"  kwpolicy get string ID TEXT [--json]\n"
    L"  kwpolicy about [--json]\n"
    L"  kwpolicy set bool|ulong|string ID VALUE\n"
    L"  kwpolicy delete ID\n"
    L"  kwpolicy override on|off\n"
    L"get queries ZOZAD.PolicyProvider and tells where the value came from;\n"
    L"set, delete and override write machine policies and the override switch.\n"
    L"examples:\n"
    L"  kwpolicy get bool kw_sso_enabled false\n"
    L"  kwpolicy get ulong kw_lock_timeout 60 --json\n"
    L"  kwpolicy set string kw_server_name sso.example.internal\n"
    L"exit code: 0 S_OK or written, 1 S_FALSE (a fallback answered),\n"
    L"           2 bad usage or an error.\n";

int BadUsage(const std::wstring& problem) {
    return cli::BadUsage(kTool, problem);
}

int Failure(const wchar_t* what, int32_t hr, bool json) {
    if (json)
        Print(L"{\"error\":" + JsonString(what) + L",\"hresult\":\"" + Hex(hr) +
              L"\",\"explanation\":" + JsonString(kwpolicy::ExplainHresult(hr)) + L"}\n");
    else
        Print(std::wstring(what) + L" failed: " + Hex(hr) + L" (" + kwpolicy::ExplainHresult(hr) +
              L")\n");
    return kExitError;
}

std::optional<bool> ParseBool(const std::wstring& s) {
    if (zozad::EqualsIgnoreCase(s, L"true") || s == L"1" || s == L"-1") return true;
    if (zozad::EqualsIgnoreCase(s, L"false") || s == L"0") return false;
    return std::nullopt;
}

std::optional<ULONG> ParseULong(const std::wstring& s) {
    if (s.empty() || s[0] == L'-') return std::nullopt;
    wchar_t* end = nullptr;
    errno = 0;
    const unsigned long long v = std::wcstoull(s.c_str(), &end, 0);
    if (errno != 0 || *end != L'\0' || v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<ULONG>(v);
}

// Looks at the sources the library combines, to name the one that answered.
// Lookout is asked through the library's own wrapper, so its answer is judged
// exactly as the library judges it (the wrapper's log lines appear twice).
kwpolicy::SourceFacts ProbeSources(const std::wstring& type, const std::wstring& id) {
    using namespace Device::Config;
    kwpolicy::SourceFacts f;
    f.overrideOn = CPolicyMgrStub::IsMachinePolicyOverrideEnabled();
    try {
        LookoutWrapper::CPolicyWrapper lookout;
        int32_t code = 2;
        if (type == L"bool") {
            bool b = false;
            code = lookout.GetResolvedBoolPolicy(id, b);
        } else if (type == L"ulong") {
            uint32_t n = 0;
            code = lookout.GetResolvedULongPolicy(id, n);
        } else {
            std::wstring s;
            code = lookout.GetResolvedStringPolicy(id, s);
        }
        f.resolved = LookoutWrapper::IsResolvedPolicySuccess(code);
    } catch (const policy::ComError&) {
        f.resolved = false;
    }
    const auto name = CPolicyMgrStub::MachinePolicyValueName(id);
    if (name) {
        CConfigInf& store = GetConfigStore(kStoreRegistry);
        const std::wstring key = GetCatalogueKeyPath(kCatDeploymentOptions);
        if (type == L"string") {
            std::wstring s;
            f.machineReadable =
                store.GetStringValue(HKEY_LOCAL_MACHINE_ROOT, key, *name, s) == kConfigOk;
        } else {
            int32_t n = 0;
            f.machineReadable =
                store.GetIntValue(HKEY_LOCAL_MACHINE_ROOT, key, *name, n) == kConfigOk;
        }
    }
    return f;
}

int Get(const std::wstring& type, const std::wstring& id, const std::wstring& defaultText,
        bool json) {
    if (type != L"bool" && type != L"ulong" && type != L"string")
        return BadUsage(L"unknown type '" + type + L"' (bool, ulong or string)");
    if (type == L"bool" && !ParseBool(defaultText))
        return BadUsage(L"'" + defaultText + L"' is not a boolean (true, false, 1 or 0)");
    if (type == L"ulong" && !ParseULong(defaultText))
        return BadUsage(L"'" + defaultText + L"' is not an unsigned 32-bit number");
    ComPtr<IKWPolicyProvider> provider;
    HRESULT hr = ::CoCreateInstance(CLSID_KWPolicyProvider, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IKWPolicyProvider, provider.put_void());
    if (FAILED(hr)) return Failure(L"Creating ZOZAD.PolicyProvider", hr, json);

    const Bstr bid = Bstr::Copy(id);
    std::wstring valueText, valueJson;
    if (type == L"bool") {
        const auto d = ParseBool(defaultText);
        VARIANT_BOOL v = VARIANT_FALSE;
        hr = provider->RetrieveBoolPolicy(bid.get(), *d ? VARIANT_TRUE : VARIANT_FALSE, &v);
        valueText = valueJson = v ? L"true" : L"false";
    } else if (type == L"ulong") {
        const auto d = ParseULong(defaultText);
        ULONG v = 0;
        hr = provider->RetrieveUnsignedLongPolicy(bid.get(), *d, &v);
        valueText = valueJson = std::to_wstring(v);
    } else if (type == L"string") {
        const Bstr d = Bstr::Copy(defaultText);
        Bstr v;
        hr = provider->RetrieveStringPolicy(bid.get(), d.get(), v.Receive());
        valueText = L"\"" + std::wstring(v.view()) + L"\"";
        valueJson = JsonString(std::wstring(v.view()));
    }
    if (FAILED(hr)) return Failure(L"The policy query", hr, json);

    const kwpolicy::SourceFacts facts = ProbeSources(type, id);
    const int32_t pmsRet = kwpolicy::ExpectedPmsRet(facts);
    const bool consistent = kwpolicy::HresultMatches(pmsRet, hr);
    const std::wstring source = consistent ? kwpolicy::SourceDescription(pmsRet)
                                           : L"undetermined (a source changed while the query ran)";
    if (json) {
        Print(L"{\"type\":" + JsonString(type) + L",\"id\":" + JsonString(id) + L",\"value\":" +
              valueJson + L",\"hresult\":\"" + Hex(hr) + L"\",\"pmsRet\":" +
              (consistent ? std::to_wstring(pmsRet) : L"null") + L",\"source\":" +
              JsonString(source) + L",\"overrideSwitch\":" +
              (facts.overrideOn ? L"true" : L"false") + L",\"resolved\":" +
              (facts.resolved ? L"true" : L"false") + L",\"machineValueReadable\":" +
              (facts.machineReadable ? L"true" : L"false") + L"}\n");
    } else {
        Print(id + L" = " + valueText + L"\n");
        Print(L"  from:    " + source + L"\n");
        Print(L"  result:  " + std::wstring(hr == S_OK ? L"S_OK" : L"S_FALSE") + L"\n");
        Print(std::wstring(L"  sources: override switch ") + (facts.overrideOn ? L"on" : L"off") +
              L", Lookout " + (facts.resolved ? L"resolved it" : L"did not resolve it") +
              L", machine value " + (facts.machineReadable ? L"present" : L"absent") + L"\n");
    }
    return hr == S_OK ? kExitOk : kExitFallback;
}

int About(bool json) {
    ComPtr<IAboutInfoProvider> about;
    HRESULT hr = ::CoCreateInstance(CLSID_AboutInfoProvider, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IAboutInfoProvider, about.put_void());
    if (FAILED(hr)) return Failure(L"Creating ZOZAD.AboutInfoProvider", hr, json);
    Bstr root, path;
    if (FAILED(hr = about->GetKWRegistryRoot(root.Receive())))
        return Failure(L"GetKWRegistryRoot", hr, json);
    if (FAILED(hr = about->GetKWInstallPath(path.Receive())))
        return Failure(L"GetKWInstallPath", hr, json);
    if (json)
        Print(L"{\"registryRoot\":" + JsonString(std::wstring(root.view())) + L",\"installPath\":" +
              JsonString(std::wstring(path.view())) + L"}\n");
    else
        Print(L"registry root:     HKEY_LOCAL_MACHINE\\" + std::wstring(root.view()) +
              L"\ninstallation path: " + std::wstring(path.view()) + L"\n");
    return kExitOk;
}

int Run(std::vector<std::wstring> args) {
    bool json = false;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == L"--json") {
            json = true;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::wstring& a : args) {
        if (cli::IsHelp(a)) return cli::Help(kUsage);
        if (a.rfind(L"--", 0) == 0) return BadUsage(L"unknown option '" + a + L"' (--json)");
    }
    if (args.empty()) return BadUsage(L"no command given (get, about, set, delete or override)");
    if (const int written = RunPolicyWrite(args); written != -1) return written;
    if (args[0] == L"about") {
        if (args.size() != 1) return BadUsage(L"about takes no argument, not '" + args[1] + L"'");
        return About(json);
    }
    if (args[0] == L"get") {
        if (args.size() != 4)
            return BadUsage(
                L"get takes a type, a policy id and a default, e.g. get bool "
                L"kw_sso_enabled false");
        return Get(args[1], args[2], args[3], json);
    }
    return BadUsage(L"unknown command '" + args[0] + L"' (get, about, set, delete or override)");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    policy::StartLibrary();
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int rc = kExitError;
    try {
        rc = Run(std::vector<std::wstring>(argv + 1, argv + argc));
    } catch (const std::exception&) {
        rc = Failure(L"kwpolicy", E_UNEXPECTED, false);
    }
    if (SUCCEEDED(init)) ::CoUninitialize();
    return rc;
}
