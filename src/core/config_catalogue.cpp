#include "core/config_catalogue.h"

namespace Device::Config {

const std::array<const wchar_t*, kCatalogueSize>& CatalogueRelativePaths() noexcept {
    static constexpr std::array<const wchar_t*, kCatalogueSize> kPaths = {
        L"DeploymentOptions",
        L"KeshService\\DefaultKeshSettings",
        L"KeshService\\GlobalKeshSettings",
        L"Temp",
        L"Internal",
        L"USBKeyUtility",
        L"UnitTest",
        L"ServerStorage",
        L"ServerStorage\\Account",
        L"TsLoginInfo",
        L"TsLoginInfo\\FusInfo",
        L"WinLoginInfo",
        L"SSID",
        L"LastLogin",
        L"Keywarden\\Integration\\Carefx\\Fusionfx",
        L"Keywarden\\Integration\\TerminalServices\\ServerSPI",
        L"VESKAccess\\DSPList",
        L"VESKAccess\\SmartCard",
        L"VESKAccess\\SmartCard\\Middleware",
    };
    return kPaths;
}

const std::array<DeploymentOption, 5>& DeploymentOptions() {
    // Built once on first use; the language makes every thread see it complete.
    static const std::array<DeploymentOption, 5> kOptions = {{
        {0, L"Keywarden", L"DeploymentOptions"},
        {1, L"VESKAccess", L"DeploymentOptions"},
        {2, L"Lookout", L"DeploymentOptions"},
        {3, L"Tally", L"DeploymentOptions"},
        {4, L"Scribe", L"DeploymentOptions"},
    }};
    return kOptions;
}

std::wstring InstallDirectoryFromImagePath(const std::wstring& imagePath) {
    std::wstring text;
    text.reserve(imagePath.size());
    for (wchar_t c : imagePath)
        if (c != L'"') text.push_back(c);
    // Nothing left once the quotes are gone (`""`) is as good as no path.
    if (text.empty()) return kDefaultInstallDirectory;
    const size_t slash = text.rfind(L'\\');
    if (slash != std::wstring::npos) text.resize(slash + 1);
    return text;
}

std::wstring ConfigRootFromProductKey(const std::wstring& productKey) {
    return L"SOFTWARE\\" + productKey;
}

}  // namespace Device::Config
