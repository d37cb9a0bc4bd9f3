#include "location/config_root.h"

#include "core/config_catalogue.h"
#include "core/publish_once.h"
#include "core/service_contract.h"
#include "core/write_log.h"
#include "location/registry_primitives.h"
#include "platform/win.h"

#include <atomic>
#include <memory>
#include <vector>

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
    // Read with room to spare, so that a longer key is seen to be cut.
    std::vector<wchar_t> buffer(4 * kProductKeyBuffer);
    const std::wstring file = installDirectory + kConfigIniRelativePath;
    const DWORD n =
        ::GetPrivateProfileStringW(kConfigIniSection, kConfigIniRootKey, kDefaultProductKey,
                                   buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
    const std::wstring productKey(buffer.data(), std::min<size_t>(n, kProductKeyBuffer - 1));
    constexpr wchar_t kTag[] = L"Device::Config::ReadConfigRoot";
    if (n > kProductKeyBuffer - 1)
        WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__, kTag,
                 L"RootKey in %s is longer than %d characters; cut to %s.", file.c_str(),
                 static_cast<int>(kProductKeyBuffer - 1), productKey.c_str());
    // Every process that trusts this root (the service, which writes below
    // it for anyone, among them) must not be pointed at the system's keys.
    const std::wstring problem = ProductKeyProblem(productKey);
    if (!problem.empty()) {
        WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__, kTag,
                 L"RootKey %s in %s is refused: %s. Using %s.", productKey.c_str(), file.c_str(),
                 problem.c_str(), kDefaultProductKey);
        return ConfigRootFromProductKey(kDefaultProductKey);
    }
    return ConfigRootFromProductKey(productKey);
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
