#pragma once
// An installation prepared in the test prefix for the policy tool's report
// and watch: the shipped binaries copied into a folder, the vault service
// registered (stopped) from there, a configuration root of the test's own,
// log files in both formats and a journal with a damaged copy kept aside.
// The tool finds it all the way it does on a customer's machine, through the
// service's ImagePath and Data\Config.ini.
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <string>
#include <vector>

namespace reporttest {

inline const std::wstring kInstall = L"C:\\ZOZAD report test\\";
inline const std::wstring kConfigRoot = L"SOFTWARE\\ZozadReportTest\\Pellmark";
inline const std::wstring kPolicies = kConfigRoot + L"\\DeploymentOptions";
inline const std::wstring kSwitches = kConfigRoot + L"\\Temp";

// build\bin\ (beside the test executable).
std::wstring BinDirectory();
// build\policytool\, where the HTML report stays for people and the browser check.
std::wstring OutputDirectory();

void SetDword(const std::wstring& key, const wchar_t* name, DWORD value);
void SetText(const std::wstring& key, const wchar_t* name, const std::wstring& value);
void DeleteValue(const std::wstring& key, const wchar_t* name);

std::string Utf8(const std::wstring& text);
std::vector<std::string> Lines(const std::string& text);  // without CR

struct ToolResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;  // standard output, CR removed
    std::string err;  // standard error
};
// Runs the installed kwpolicy.exe with these arguments and waits (60 s at most).
ToolResult Kwpolicy(const std::wstring& args);

// A kwpolicy that keeps running (watch): its standard output collected as it comes.
class RunningTool {
  public:
    explicit RunningTool(const std::wstring& args);
    ~RunningTool();
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    bool started() const { return process_.valid(); }
    // Complete lines so far.
    std::vector<std::string> Lines();
    // Waits until at least `n` lines have come (at most `ms`); the lines then.
    std::vector<std::string> WaitForLines(size_t n, DWORD ms);

  private:
    struct Pump;
    platform::UniqueHandle process_;
    Pump* pump_ = nullptr;
};

}  // namespace reporttest
