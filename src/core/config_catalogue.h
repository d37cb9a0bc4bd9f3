#pragma once
// The fixed tables and text rules behind the configuration root: the key
// catalogue, the deployment options list and the installation directory taken
// from the vault service's image path. Plain C++: no platform headers here.
#include <cstdint>

#include <array>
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

inline constexpr wchar_t kDefaultInstallDirectory[] = L"C:\\Program Files\\Orvantis\\";
inline constexpr wchar_t kDefaultProductKey[] = L"Halvern\\Pellmark";
// Below the installation directory.
inline constexpr wchar_t kConfigIniRelativePath[] = L"Data\\Config.ini";
inline constexpr wchar_t kConfigIniSection[] = L"ConfigInf";
inline constexpr wchar_t kConfigIniRootKey[] = L"RootKey";
// The product key is read into this many characters, one of them the terminator.
inline constexpr size_t kProductKeyBuffer = 200;
// Values of this library in catalogue entry "Temp".
inline constexpr wchar_t kFullRegistryEnabledValue[] = L"FullRegistryEnabled";
inline constexpr wchar_t kMachinePolicyOverrideEnabledValue[] = L"MachinePolicyOverrideEnabled";
// Below the configuration root: the key of the pipe retry budget "NamedPipeTimeOutSecs".
inline constexpr wchar_t kPipeSettingsKey[] = L"VESKAccess\\VESKAccessDeploymentOptions";

// The catalogue's paths below the configuration root, by id.
const std::array<const wchar_t*, kCatalogueSize>& CatalogueRelativePaths() noexcept;

// The five components in id order.
const std::array<DeploymentOption, 5>& DeploymentOptions();

// Quotes removed, then everything after the last backslash cut off (the
// backslash stays); text without a backslash is taken whole. Empty, or only
// quotes: the default.
std::wstring InstallDirectoryFromImagePath(const std::wstring& imagePath);

// "SOFTWARE\" + product key.
std::wstring ConfigRootFromProductKey(const std::wstring& productKey);

// Why a product key read from Config.ini cannot be the configuration root's
// (empty when it can): it must name a registry key, that is, plain names of
// any number and any spelling separated by single backslashes (no empty name,
// no "." or "..", no control character).
std::wstring ProductKeyProblem(const std::wstring& productKey);

}  // namespace Device::Config
