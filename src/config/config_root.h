#pragma once
// Where the agent's configuration lives, and which store a caller gets.
// Everything here is process-wide and computed once, on first use.
#include "config/config_inf.h"

#include <cstdint>
#include <string>

namespace Device::Config {

// Catalogue ids: the position of a key path below the configuration root.
enum CatalogueId : int32_t {
    kCatDeploymentOptions = 0,
    kCatDefaultKeshSettings = 1,
    kCatGlobalKeshSettings = 2,
    kCatTemp = 3,
    kCatInternal = 4,
    kCatUSBKeyUtility = 5,
    kCatUnitTest = 6,
    kCatServerStorage = 7,
    kCatServerStorageAccount = 8,
    kCatTsLoginInfo = 9,
    kCatTsLoginInfoFusInfo = 10,
    kCatWinLoginInfo = 11,
    kCatSSID = 12,
    kCatLastLogin = 13,
    kCatFusionfx = 14,
    kCatServerSPI = 15,
    kCatDSPList = 16,
    kCatSmartCard = 17,
    kCatSmartCardMiddleware = 18,
    kCatalogueSize = 19,
};

struct DeploymentOption {
    int32_t id;
    std::wstring componentName;  // "Keywarden", "VESKAccess", "Lookout", "Tally", "Scribe"
    std::wstring settingsKey;    // below the configuration root
};

// Installation directory, always ending in a backslash ("C:\Program Files\Orvantis\").
std::wstring GetInstallDirectory();
// "SOFTWARE\" + product key from Data\Config.ini ("SOFTWARE\Halvern\Pellmark").
std::wstring GetConfigRoot();
// Configuration root + "\" + the entry's path; id 0 to 18.
std::wstring GetCatalogueKeyPath(int32_t id);
// Entry 0 to 4 of the deployment options list (the log components).
const DeploymentOption& GetDeploymentOption(int32_t id);
// The store for a kind (0 registry, 1 and 2 vault service, 3 INI); not owned by
// the caller. Kind 0 is always the registry store.
CConfigInf& GetConfigStore(int32_t kind);

}  // namespace Device::Config
