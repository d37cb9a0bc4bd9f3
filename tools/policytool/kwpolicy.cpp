// kwpolicy: ask the library for a policy the way its callers do (through
// ZOZAD.PolicyProvider) and say where the answer came from.
//
//   kwpolicy get bool|ulong|string ID DEFAULT [--json]
//   kwpolicy about [--json]
//   kwpolicy set bool|ulong|string ID VALUE | delete ID | override on|off
//   kwpolicy report [--json | --html FILE] [TYPE:ID[=DEFAULT]]...
//   kwpolicy watch [ID | TYPE:ID[=DEFAULT]]...
//
// Exit code: 0 for S_OK (or a write done, or a report without problems), 1
// for S_FALSE (a fallback answered) or a report that found something wrong,
// 2 for bad usage or an error.
#include "cli.h"
#include "core/names.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/library_startup.h"
#include "policy_query.h"
#include "policy_source.h"
#include "policy_write.h"
#include "report.h"
#include "support_commands.h"
#include "zozad_h.h"

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

namespace {

using cli::Print;
using cli::PrintLine;
using kwpolicy::JsonText;
using platform::Bstr;
using platform::ComPtr;

// Named for this tool's meanings: done is exit 0, a fallback answer is exit 1, and an error is
// exit 2.
constexpr int kExitOk = cli::kExitDone;
constexpr int kExitFallback = cli::kExitCaveat;
constexpr int kExitError = cli::kExitFailed;
constexpr wchar_t kTool[] = L"kwpolicy";

// Prints the 32-bit pattern as eight hex digits, for example E_POINTER as 0x80004003; 16
// characters hold the 10 printed plus the terminator.
std::wstring Hex(int32_t hr) {
    wchar_t buf[16];
    std::swprintf(buf, 16, L"0x%08X", static_cast<unsigned>(hr));
    return buf;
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
    L"  kwpolicy report [--json | --html FILE] [TYPE:ID[=DEFAULT]]...\n"
    L"  kwpolicy watch [ID | TYPE:ID[=DEFAULT]]...\n"
    L"get queries ZOZAD.PolicyProvider and tells where the value came from;\n"
    L"set, delete and override write machine policies and the override switch.\n"
    L"report tells what this machine believes and why: installation, vault service,\n"
    L"every setting with its value and source, stores, logs, and what looks wrong\n"
    L"first; the library's settings, plus the policies named as TYPE:ID[=DEFAULT]\n"
    L"(TYPE bool, ulong or string). watch prints every watched setting, then one\n"
    L"line with a time stamp for each change of a value or its source, until Ctrl+C;\n"
    L"without IDs it watches every setting of the list.\n"
    L"Text output shows control and bidirectional formatting characters of values\n"
    L"as \\xHH or \\uHHHH (a backslash that would read as one as \\x5C); --json\n"
    L"escapes them as JSON does.\n"
    L"examples:\n"
    L"  kwpolicy get bool kw_sso_enabled false\n"
    L"  kwpolicy get ulong kw_lock_timeout 60 --json\n"
    L"  kwpolicy set string kw_server_name sso.example.internal\n"
    L"  kwpolicy report --html C:\\Temp\\kwreport.html bool:kw_sso_enabled=false\n"
    L"  kwpolicy watch LogLevel ulong:kw_lock_timeout=60\n"
    L"exit code: 0 S_OK or written, or a report without problems,\n"
    L"           1 S_FALSE (a fallback answered), or a report that found problems,\n"
    L"           2 bad usage or an error.\n";

int BadUsage(const std::wstring& problem) {
    return cli::BadUsage(kTool, problem);
}

// Prints a JSON object on one line or a text line, each with the hex code and an explanation, and
// always returns exit code 2.
int Failure(const wchar_t* what, int32_t hr, bool json) {
    if (json)
        Print(L"{\"error\":" + JsonText(what) + L",\"hresult\":\"" + Hex(hr) +
              L"\",\"explanation\":" + JsonText(kwpolicy::ExplainHresult(hr)) + L"}\n");
    else
        PrintLine(std::wstring(what) + L" failed: " + Hex(hr) + L" (" +
                  kwpolicy::ExplainHresult(hr) + L")");
    return kExitError;
}

// Matching ignores case only for the words. "-1" is accepted as true, and anything else, such as
// "yes", is rejected.
std::optional<bool> ParseBool(const std::wstring& s) {
    if (zozad::EqualsIgnoreCase(s, L"true") || s == L"1" || s == L"-1") return true;
    if (zozad::EqualsIgnoreCase(s, L"false") || s == L"0") return false;
    return std::nullopt;
}

// A leading '-' is rejected explicitly because wcstoull would accept it and negate the value. Base
// 0 also accepts hex "0x3C" and octal "074". errno catches overflow of 64 bits, and the final
// check catches overflow of 32 bits: "4294967296" is rejected.
std::optional<ULONG> ParseULong(const std::wstring& s) {
    if (s.empty() || s[0] == L'-') return std::nullopt;
    wchar_t* end = nullptr;
    errno = 0;
    const unsigned long long v = std::wcstoull(s.c_str(), &end, 0);
    if (errno != 0 || *end != L'\0' || v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<ULONG>(v);
}

// The type and default are checked before any COM work, so bad input never creates the provider.
int Get(const std::wstring& type, const std::wstring& id, const std::wstring& defaultText,
        bool json) {
    if (type != L"bool" && type != L"ulong" && type != L"string")
        return BadUsage(L"unknown type '" + type + L"' (bool, ulong or string)");
    if (type == L"bool" && !ParseBool(defaultText))
        return BadUsage(L"'" + defaultText + L"' is not a boolean (true, false, 1 or 0)");
    if (type == L"ulong" && !ParseULong(defaultText))
        return BadUsage(L"'" + defaultText + L"' is not an unsigned 32-bit number");
    const kwpolicy::PolicyAnswer a = kwpolicy::QueryPolicy(type, id, defaultText);
    // A failure names the step that failed, either creating the provider or the query itself.
    if (!a.answered) return Failure(a.failedStep.c_str(), a.hr, json);
    if (json) {
        Print(L"{\"type\":" + JsonText(type) + L",\"id\":" + JsonText(id) + L",\"value\":" +
              a.valueJson + L",\"hresult\":\"" + Hex(a.hr) + L"\",\"pmsRet\":" +
              (a.consistent ? std::to_wstring(a.pmsRet) : L"null") + L",\"source\":" +
              JsonText(a.source) + L",\"overrideSwitch\":" +
              (a.facts.overrideOn ? L"true" : L"false") + L",\"resolved\":" +
              (a.facts.resolved ? L"true" : L"false") + L",\"machineValueReadable\":" +
              (a.facts.machineReadable ? L"true" : L"false") + L"}\n");
    } else {
        PrintLine(id + L" = " + a.valueText);
        PrintLine(L"  from:    " + a.source);
        PrintLine(L"  result:  " + std::wstring(a.hr == S_OK ? L"S_OK" : L"S_FALSE"));
        PrintLine(std::wstring(L"  sources: override switch ") +
                  (a.facts.overrideOn ? L"on" : L"off") + L", Lookout " +
                  (a.facts.resolved ? L"resolved it" : L"did not resolve it") +
                  L", machine value " + (a.facts.machineReadable ? L"present" : L"absent"));
    }
    // Every answered result other than S_OK counts as a fallback, exit 1.
    return a.hr == S_OK ? kExitOk : kExitFallback;
}

// Creates the about provider in process and reads the registry root and then the install path; the
// first failing step is reported and ends the command.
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
    if (json) {
        Print(L"{\"registryRoot\":" + JsonText(std::wstring(root.view())) + L",\"installPath\":" +
              JsonText(std::wstring(path.view())) + L"}\n");
    } else {
        PrintLine(L"registry root:     HKEY_LOCAL_MACHINE\\" + std::wstring(root.view()));
        PrintLine(L"installation path: " + std::wstring(path.view()));
    }
    return kExitOk;
}

int Run(std::vector<std::wstring> args) {
    // report and watch receive their arguments unfiltered, so they parse --json and --html
    // themselves; a help flag anywhere in the arguments still wins.
    if (!args.empty() && (args[0] == L"report" || args[0] == L"watch")) {
        for (const std::wstring& a : args)
            if (cli::IsHelp(a)) return cli::Help(kUsage);
        return RunSupportCommand(args);
    }
    bool json = false;
    // --json is removed wherever it appears. Because this runs before RunPolicyWrite, set, delete
    // and override accept it and ignore it.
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
        // Any option other than --json is refused once --json has been removed.
        if (a.rfind(L"--", 0) == 0) return BadUsage(L"unknown option '" + a + L"' (--json)");
    }
    if (args.empty()) return BadUsage(L"no command given (get, about, set, delete or override)");
    // RunPolicyWrite returns -1 for commands it does not own, which lets about and get fall
    // through.
    if (const int written = RunPolicyWrite(args); written != -1) return written;
    if (args[0] == L"about") {
        // args[1] exists here because args is not empty and its size is not 1.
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
    // The library is started before COM is initialised on this single-threaded apartment.
    policy::StartLibrary();
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int rc = kExitError;
    try {
        rc = Run(std::vector<std::wstring>(argv + 1, argv + argc));
    } catch (const std::exception&) {
        // This failure is always printed as text, even when --json was given.
        rc = Failure(L"kwpolicy", E_UNEXPECTED, false);
    }
    // S_FALSE (COM already initialised on this thread) also counts as success and needs the
    // matching CoUninitialize.
    if (SUCCEEDED(init)) ::CoUninitialize();
    return rc;
}
