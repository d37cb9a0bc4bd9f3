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

// What Config.ini gave, and what was wrong with it, kept apart from the log
// lines about it.
struct ProductKeyReading {
    std::wstring file;
    std::wstring productKey;
    DWORD length = 0;      // of the value as read, before any cut
    std::wstring problem;  // empty: the product key is used
    std::wstring root;
};

ProductKeyReading ReadProductKey(const std::wstring& installDirectory) {
    ProductKeyReading r;
    // Read with room to spare, so that a longer key is seen to be cut.
    std::vector<wchar_t> buffer(4 * kProductKeyBuffer);
    r.file = installDirectory + kConfigIniRelativePath;
    r.length = ::GetPrivateProfileStringW(kConfigIniSection, kConfigIniRootKey, kDefaultProductKey,
                                          buffer.data(), static_cast<DWORD>(buffer.size()),
                                          r.file.c_str());
    r.productKey.assign(buffer.data(), std::min<size_t>(r.length, kProductKeyBuffer - 1));
    // Any key the administrator names is honoured; a text that names no key
    // cannot be a root, and the default stands in for it.
    r.problem = ProductKeyProblem(r.productKey);
    r.root = ConfigRootFromProductKey(r.problem.empty() ? r.productKey : kDefaultProductKey);
    return r;
}

void LogProductKeyProblems(const ProductKeyReading& r) {
    constexpr wchar_t kTag[] = L"Device::Config::ReadConfigRoot";
    if (r.length > kProductKeyBuffer - 1)
        WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__, kTag,
                 L"RootKey in %s is longer than %d characters; cut to %s.", r.file.c_str(),
                 static_cast<int>(kProductKeyBuffer - 1), r.productKey.c_str());
    if (!r.problem.empty())
        WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__, kTag,
                 L"RootKey %s in %s is refused: %s. Using %s.", r.productKey.c_str(),
                 r.file.c_str(), r.problem.c_str(), kDefaultProductKey);
}

const ConfigRootData& RootData() {
    // Logged only once the root is published, and only by the thread whose
    // copy was: the log writer is built on this root, so a line logged before
    // would make it read the root again (and log it twice), and racing first
    // users would each log it.
    ProductKeyReading reading;
    bool won = false;
    const ConfigRootData& data = *zozad::PublishOnce(
        g_configRoot,
        [&reading] {
            auto data = std::make_unique<ConfigRootData>();
            reading = ReadProductKey(GetInstallDirectory());
            data->root = reading.root;
            const auto& relative = CatalogueRelativePaths();
            for (size_t i = 0; i < relative.size(); ++i)
                data->paths[i] = data->root + L"\\" + relative[i];
            return data;
        },
        &won);
    if (won) LogProductKeyProblems(reading);
    return data;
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
    const ProductKeyReading reading = ReadProductKey(installDirectory);
    LogProductKeyProblems(reading);
    return reading.root;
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
