#include "location/config_root.h"

#include "core/config_catalogue.h"
#include "core/publish_once.h"
#include "core/service_contract.h"
#include "location/registry_primitives.h"
#include "platform/win.h"

#include <atomic>
#include <memory>

namespace Device::Config {
namespace {

struct ConfigRootData {
    std::wstring root;
    std::array<std::wstring, kCatalogueSize> paths;
};

std::atomic<std::wstring*> g_installDirectory{nullptr};
std::atomic<ConfigRootData*> g_configRoot{nullptr};

const ConfigRootData& RootData() {
    return *zozad::PublishOnce(g_configRoot, [] {
        auto data = std::make_unique<ConfigRootData>();
        data->root = ReadConfigRoot(GetInstallDirectory());
        const auto& relative = CatalogueRelativePaths();
        for (size_t i = 0; i < relative.size(); ++i)
            data->paths[i] = data->root + L"\\" + relative[i];
        return data;
    });
}

}  // namespace

std::wstring ReadInstallDirectory() {
    std::wstring imagePath;
    if (!ReadRegistryString(HKEY_LOCAL_MACHINE, vesk::contract::kServiceKeyPath,
                            vesk::contract::kImagePathValue, imagePath))
        imagePath.clear();
    return InstallDirectoryFromImagePath(imagePath);
}

std::wstring ReadConfigRoot(const std::wstring& installDirectory) {
    std::array<wchar_t, kProductKeyBuffer> buffer{};
    const std::wstring file = installDirectory + kConfigIniRelativePath;
    const DWORD n =
        ::GetPrivateProfileStringW(kConfigIniSection, kConfigIniRootKey, kDefaultProductKey,
                                   buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
    return ConfigRootFromProductKey(
        std::wstring(buffer.data(), std::min<size_t>(n, buffer.size() - 1)));
}

std::wstring GetInstallDirectory() {
    return *zozad::PublishOnce(
        g_installDirectory, [] { return std::make_unique<std::wstring>(ReadInstallDirectory()); });
}

std::wstring GetConfigRoot() {
    return RootData().root;
}

std::wstring GetCatalogueKeyPath(int32_t id) {
    // An id outside the catalogue names no key; an empty path is the answer
    // rather than a read past the table.
    if (id < 0 || id >= kCatalogueSize) return {};
    return RootData().paths[static_cast<size_t>(id)];
}

const DeploymentOption& GetDeploymentOption(int32_t id) {
    // Ids outside 0 to 4 are a caller error; they get component 0, as the log
    // call itself maps them, instead of a read past the list.
    const auto& options = DeploymentOptions();
    return options[id >= 0 && id < static_cast<int32_t>(options.size()) ? id : 0];
}

}  // namespace Device::Config
