#include "platform/module_path.h"

namespace platform {

zozad::Seam<GetModuleFileNameFn>& GetModuleFileNameSeam() noexcept {
    static zozad::Seam<GetModuleFileNameFn> seam(&::GetModuleFileNameW);
    return seam;
}

}  // namespace platform

std::wstring GetModuleFilePath() {
    const platform::GetModuleFileNameFn call = platform::GetModuleFileNameSeam().Get();
    // Start at the classic 260 units, but grow instead of returning a cut path:
    // the path names the process in failure reports.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = call(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L"Unknown module";
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return L"Unknown module";
        path.resize(path.size() * 2);
    }
}
