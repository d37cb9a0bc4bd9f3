#pragma once
// What `kwpolicy report` tells about one machine, gathered first and then
// written as text, JSON or one self-contained HTML page from the same facts,
// so that the three forms cannot tell different stories. Plain C++: the
// facts are gathered elsewhere (report_facts.h).
#include "setting_list.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kwpolicy {

struct BinaryFacts {
    std::wstring file;  // below the installation folder
    bool present = false;
    std::wstring version;  // from the version resource; empty when it has none
};

struct InstallationFacts {
    std::wstring folder;
    std::wstring folderSource;  // where the folder was taken from
    std::vector<BinaryFacts> binaries;
    std::wstring configRoot;  // below HKEY_LOCAL_MACHINE
    std::wstring configRootSource;
};

struct ServiceFacts {
    std::wstring name;
    bool registered = false;
    std::wstring error;  // why nothing more is known, when something failed
    uint32_t stateCode = 0;
    std::wstring state;  // "running", "stopped", ...
    uint32_t processId = 0;
    std::wstring startType;
    std::wstring binaryPath;
    std::vector<std::wstring> recoveryActions;  // empty: none configured
    std::wstring recoverySource;
};

struct JournalFacts {
    std::wstring path;
    bool exists = false;
    uint64_t size = 0;
    bool trusted = true;  // passed the service's trust check
    std::wstring whyNot;
};

struct SideFile {  // a damaged journal the service kept aside
    std::wstring path;
    uint64_t size = 0;
};

enum class SourceKind { kLookout, kMachine, kDefault, kUnknown };
const wchar_t* SourceKindName(SourceKind kind) noexcept;  // "lookout", "machine", ...

struct SettingRow {
    SettingDescription setting;
    std::wstring location;  // HKEY_LOCAL_MACHINE\...\key [value]
    std::wstring value;     // as shown
    bool hasNumber = false;
    int64_t number = 0;
    SourceKind source = SourceKind::kUnknown;
    std::wstring why;
    bool differsFromDefault = false;
    bool inRange = true;
    std::wstring error;  // the value could not be found out
};

struct StoreKindRow {
    int32_t kind = 0;
    std::wstring store;
    std::wstring why;
};

struct LogComponentFacts {
    std::wstring component;
    std::wstring currentFile;  // empty: no file yet
    uint64_t size = 0;
    std::wstring format;                   // "plain" or "scrambled"
    std::vector<std::wstring> lastErrors;  // oldest first
    uint64_t damagedStretches = 0;
    std::wstring readError;
};

struct LogFacts {
    std::wstring folder;
    bool folderWritable = false;
    std::wstring folderProblem;
    std::vector<LogComponentFacts> components;
};

struct Report {
    std::wstring machine;
    std::wstring generated;  // local time
    InstallationFacts installation;
    ServiceFacts service;
    std::wstring journalFolder;
    std::vector<JournalFacts> journals;
    std::vector<SideFile> sideFiles;
    std::vector<SettingRow> settings;
    bool overrideOn = false;
    bool fullRegistryOn = true;
    std::vector<StoreKindRow> stores;
    LogFacts logs;
    std::vector<std::wstring> problems;  // FindProblems
};

// What looks wrong, most pressing first: the service not running, the override
// switch on, settings outside their range, damaged journals kept aside or
// journals that fail the trust check, a log folder that cannot be written.
std::vector<std::wstring> FindProblems(const Report& report);

// The store each kind gets now, and why, from the two facts the store table
// looks at (kinds 0 to 3).
std::vector<StoreKindRow> DescribeStores(bool fullRegistryOn, bool serviceRunning);

std::wstring RenderText(const Report& report);
std::wstring RenderJson(const Report& report);
std::wstring RenderHtml(const Report& report);

// Escapes for the two markup forms. JSON keeps every character (control and
// bidirectional formatting characters as \u escapes); HTML shows the text as
// the text form does (zozad::ShownText), then escaped as markup.
std::wstring JsonText(const std::wstring& text);  // quoted
std::wstring HtmlText(const std::wstring& text);

}  // namespace kwpolicy
