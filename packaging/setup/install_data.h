#pragma once
// What the installer's custom action does to the data an installation keeps:
// the files it creates (Data\Config.ini with the configuration root, an empty
// Data\ConfigData.ini, the logs folder), the access each of them gets, and
// what an uninstall removes.
#include "core/seam.h"
#include "platform/win.h"

#include <string>
#include <vector>

namespace setup {

// One designed DACL: a path below the installation directory and its SDDL.
struct DaclRule {
    std::wstring relativePath;  // "Data\Config.ini"; "Data" for the folder
    std::wstring sddl;
};

// The installation folder holds the service's program and the libraries it
// loads, Config.ini decides the configuration root the machine-rights service
// writes below, and the journals hold what the service stores: administrators
// and SYSTEM alone may change them. logs\ is written by every process. ConfigData.ini is the INI
// store that ordinary processes read and write. Journals created later inherit the folder's DACL.
std::vector<DaclRule> DesignedDacls(const std::wstring& installDirectory);

// The platform call that sets a protected DACL given as SDDL on a file or
// folder; returns a Win32 error. A seam because Wine neither enforces nor keeps
// file DACLs (they read back as its default), so tests capture what is handed
// over instead of reading it back.
using ApplyDaclFn = DWORD (*)(const std::wstring& path, const std::wstring& sddl);
extern zozad::Seam<ApplyDaclFn> g_applyDacl;

// Receives one line per step, for the setup log.
using Report = void (*)(const std::wstring& line);

// Creates Data\ and logs\, writes Data\Config.ini ("[ConfigInf]" RootKey=...)
// unless one is there (an upgrade keeps the one an administrator edited),
// creates an empty ConfigData.ini when missing, and applies the designed DACLs.
// Returns 0 or the first Win32 error.
DWORD Configure(const std::wstring& installDirectory, const std::wstring& rootKey, Report report);

// Before an upgrade removes the old version: copies Data\Config.ini aside
// (Data\Config.ini.upgrade), which Configure puts back when the removal took
// the original (Wine's msiexec removes the old version without
// UPGRADINGPRODUCTCODE, so the old version cannot tell an upgrade from an
// uninstall). Returns 0 or a Win32 error.
DWORD KeepConfigForUpgrade(const std::wstring& installDirectory, Report report);

// At the final uninstall (not at an upgrade's removal of the old version):
// removes Data\Config.ini, and with removeData also ConfigData.ini, the
// journals (the vault service's in VaultStore\ too) and the logs, then every
// folder left empty.
DWORD RemoveData(const std::wstring& installDirectory, bool removeData, Report report);

}  // namespace setup
