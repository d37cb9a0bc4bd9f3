#pragma once
// What the end-to-end tests share: running programs in the prefix the way a
// user would, paths of the built binaries, and registry probes.
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <optional>
#include <string>

namespace integration {

struct ProcessResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;  // stdout and stderr together
};

// Runs a command line, waits at most timeoutMs, and returns its output.
ProcessResult Run(const std::wstring& commandLine, DWORD timeoutMs = 60000);

// Directory of the test executable, where the build puts ZOZAD.dll and Lookout.dll.
std::wstring BinDirectory();
std::wstring ZozadDll();
std::wstring LookoutDll();

// regsvr32 with the given switches in front of the library's path; true for exit code 0.
bool Regsvr32(const std::wstring& switches, const std::wstring& dll);

bool KeyExists(HKEY root, const std::wstring& path);
std::optional<std::wstring> StringValue(HKEY root, const std::wstring& path, const wchar_t* name);
void SetDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value);
void SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value);
void DeleteValue(HKEY root, const std::wstring& path, const wchar_t* name);

// Writes text to a file as UTF-8 (scripts for cscript).
void WriteFile(const std::wstring& path, const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace integration
