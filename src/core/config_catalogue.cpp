#include "core/config_catalogue.h"

#include <string_view>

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

std::wstring ProductKeyProblem(const std::wstring& productKey) {
    // Which key an administrator picks is theirs (Config.ini lies where only
    // administrators may write); only a text that is no key path is turned away.
    const std::wstring_view text(productKey);
    for (size_t start = 0;;) {
        const size_t end = text.find(L'\\', start);
        const std::wstring_view name =
            text.substr(start, end == std::wstring_view::npos ? end : end - start);
        if (name.empty()) return L"it has an empty name (a leading, trailing or doubled backslash)";
        if (name == L"." || name == L"..") return L"it names . or ..";
        for (const wchar_t c : name)
            if (c < 0x20 || c == 0x7F) return L"it holds a control character";
        if (end == std::wstring_view::npos) return {};
        start = end + 1;
    }
}

}  // namespace Device::Config
