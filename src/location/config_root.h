#pragma once
// Where the agent's configuration lives: the installation directory, the
// configuration root and the catalogue's keys below it. The process-wide values
// are computed once, on first use; the readers behind them read afresh.
#include "core/config_catalogue.h"

#include <cstdint>
#include <string>

namespace Device::Config {

// Installation directory, always ending in a backslash ("C:\Program Files\Orvantis\").
std::wstring GetInstallDirectory();
// "SOFTWARE\" + product key from Data\Config.ini ("SOFTWARE\Halvern\Pellmark").
std::wstring GetConfigRoot();
// Configuration root + "\" + the entry's path; id 0 to 18.
std::wstring GetCatalogueKeyPath(int32_t id);
// Entry 0 to 4 of the deployment options list (the log components).
const DeploymentOption& GetDeploymentOption(int32_t id);

// Read afresh on every call (the process-wide values keep the first answer):
// the installation directory from the vault service's "ImagePath", and the
// configuration root from installDirectory + "Data\Config.ini".
std::wstring ReadInstallDirectory();
std::wstring ReadConfigRoot(const std::wstring& installDirectory);

}  // namespace Device::Config
