#pragma once
// The fixed tables and text rules behind the configuration root: the key
// catalogue, the deployment options list and the installation directory taken
// from the vault service's image path. Plain C++: no platform headers here.
#include "config/config_root.h"

#include <array>
#include <string>

namespace Device::Config {

inline constexpr wchar_t kDefaultInstallDirectory[] = L"C:\\Program Files\\Orvantis\\";
inline constexpr wchar_t kDefaultProductKey[] = L"Halvern\\Pellmark";
// Below the installation directory.
inline constexpr wchar_t kConfigIniRelativePath[] = L"Data\\Config.ini";
inline constexpr wchar_t kConfigIniSection[] = L"ConfigInf";
inline constexpr wchar_t kConfigIniRootKey[] = L"RootKey";
// The product key is read into this many characters, one of them the terminator.
inline constexpr size_t kProductKeyBuffer = 200;
inline constexpr wchar_t kFullRegistryEnabledValue[] = L"FullRegistryEnabled";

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

// Read afresh on every call (the process-wide values keep the first answer):
// the installation directory from the vault service's "ImagePath", and the
// configuration root from installDirectory + "Data\Config.ini".
std::wstring ReadInstallDirectory();
std::wstring ReadConfigRoot(const std::wstring& installDirectory);

}  // namespace Device::Config
