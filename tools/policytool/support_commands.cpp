/*
 * Dispatches the policy tool's `report` and `watch` commands. Each parses its own arguments,
 * builds the setting descriptions through SettingsToReport, then hands them to GatherReport and a
 * renderer, or to RunWatch. Named policies given as TYPE:ID[=DEFAULT] are parsed first so that
 * their machine-policy descriptions join the list. For `watch`, a file-scope stop event is set by
 * the console control handler, so Ctrl+C ends RunWatch's wait. That handler is registered only for
 * the length of that call.
 */
#include "support_commands.h"

#include "cli.h"
#include "core/names.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "report.h"
#include "report_facts.h"
#include "setting_list.h"
#include "watch.h"

namespace {

using namespace kwpolicy;

constexpr wchar_t kTool[] = L"kwpolicy";

int BadUsage(const std::wstring& problem) {
    return cli::BadUsage(kTool, problem);
}

int MakeReport(const std::vector<std::wstring>& args) {
    bool json = false;
    std::wstring html;
    std::vector<NamedPolicy> policies;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        if (a == L"--json") {
            json = true;
        } else if (a == L"--html") {
            // --html takes the next argument as its file. A missing argument, or another option in
            // that place, is refused rather than taken as a name, so `--html --json` fails instead
            // of writing a file called --json.
            if (i + 1 == args.size() || args[i + 1].rfind(L"--", 0) == 0)
                return BadUsage(L"--html needs a file name");
            html = args[++i];
        } else if (a.rfind(L"--", 0) == 0) {
            return BadUsage(L"unknown option '" + a + L"' (--json or --html FILE)");
        } else {
            std::wstring problem;
            const auto named = ParseNamedPolicy(a, problem);
            if (!named) return BadUsage(problem);
            policies.push_back(*named);
        }
    }
    if (json && !html.empty()) return BadUsage(L"--json and --html cannot be combined");

    const kwpolicy::Report report = GatherReport(SettingsToReport(policies));
    // A report that lists problems is still printed or written in full; only the exit code tells
    // the caller that something looks wrong.
    const int rc = report.problems.empty() ? cli::kExitDone : cli::kExitCaveat;
    if (html.empty()) {
        cli::Print(json ? RenderJson(report) : RenderText(report));
        return rc;
    }
    // The page is written as UTF-8 bytes. CREATE_ALWAYS replaces an existing file, and share mode
    // 0 keeps other handles out while it is written.
    const std::string page = cli::Utf8(RenderHtml(report));
    platform::UniqueFile file(::CreateFileW(html.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    // A short write counts as a failure, just as a failed create or a failed write does.
    if (!file ||
        !::WriteFile(file.get(), page.data(), static_cast<DWORD>(page.size()), &written, nullptr) ||
        written != page.size()) {
        cli::Write(STD_ERROR_HANDLE, cli::Line(std::wstring(kTool) + L": cannot write " + html +
                                               L": " + cli::SystemMessage(::GetLastError())));
        return cli::kExitFailed;
    }
    cli::PrintLine(L"report written to " + html + L" (" + std::to_wstring(report.problems.size()) +
                   (report.problems.size() == 1 ? L" problem" : L" problems") + L")");
    return rc;
}

// Set by Watch before the handler is registered; the handler runs on a thread the system creates
// for the console event.
HANDLE g_stop = nullptr;

// Every control event sets the stop event. Returning TRUE marks it handled, so the process is not
// ended and Watch can unregister and return normally.
BOOL WINAPI OnConsoleControl(DWORD) {
    ::SetEvent(g_stop);
    return TRUE;
}

int Watch(const std::vector<std::wstring>& args) {
    std::vector<NamedPolicy> policies;
    std::vector<std::wstring> named;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        if (a.rfind(L"--", 0) == 0) return BadUsage(L"unknown option '" + a + L"' for watch");
        // An argument with a colon both adds a policy and watches it by its id; one without a
        // colon must name a setting already in the list.
        if (a.find(L':') != std::wstring::npos) {
            std::wstring problem;
            const auto policy = ParseNamedPolicy(a, problem);
            if (!policy) return BadUsage(problem);
            policies.push_back(*policy);
            named.push_back(policy->id);
        } else {
            named.push_back(a);
        }
    }
    const std::vector<SettingDescription> all = SettingsToReport(policies);
    std::vector<SettingDescription> watched;
    // Each name picks the first description whose id matches without regard to case. A name given
    // twice, or a policy and its id, is watched once, in the order first named.
    for (const std::wstring& id : named) {
        bool found = false;
        for (const SettingDescription& s : all) {
            if (!zozad::EqualsIgnoreCase(s.id, id)) continue;
            found = true;
            bool already = false;
            for (const SettingDescription& w : watched)
                already = already || zozad::EqualsIgnoreCase(w.id, s.id);
            if (!already) watched.push_back(s);
            break;
        }
        if (!found) {
            std::wstring known;
            for (const SettingDescription& s : all)
                if (!s.machinePolicy) known += (known.empty() ? L"" : L", ") + s.id;
            return BadUsage(L"unknown setting '" + id + L"' (" + known +
                            L"; or TYPE:ID[=DEFAULT] for a policy)");
        }
    }
    // No arguments means no policies were named either, so every library setting is watched.
    if (named.empty()) watched = all;

    // Manual reset, so once a console event sets it, it stays set for every later wait in
    // RunWatch.
    platform::UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_stop = stop.get();
    ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    const bool ran =
        RunWatch(watched, stop.get(), [](const std::wstring& line) { cli::PrintLine(line); });
    ::SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
    if (!ran) {
        cli::Write(STD_ERROR_HANDLE, cli::Line(std::wstring(kTool) + L": cannot watch: " +
                                               cli::SystemMessage(::GetLastError())));
        return cli::kExitFailed;
    }
    return cli::kExitDone;
}

}  // namespace

int RunSupportCommand(const std::vector<std::wstring>& args) {
    // -1 tells the caller that the arguments are neither command, leaving it free to try its own.
    if (args.empty()) return -1;
    if (args[0] == L"report") return MakeReport(args);
    if (args[0] == L"watch") return Watch(args);
    return -1;
}
