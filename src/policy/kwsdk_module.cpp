#include "policy/kwsdk_module.h"

#include "core/write_log.h"

namespace policy {
namespace {

// Made before DllMain runs, because DllMain's first step is Init on it. It
// holds two atomics and logs nothing, so it is ready without any seam.
CKWSDKModule g_module;

}  // namespace

CKWSDKModule& Module() noexcept {
    return g_module;
}

bool CKWSDKModule::Init(HMODULE module) noexcept {
    module_ = module;
    return module != nullptr;
}

HMODULE CKWSDKModule::ModuleInstance() const noexcept {
    const HMODULE m = module_.load();
    return m ? m : ::GetModuleHandleW(nullptr);
}

std::wstring CKWSDKModule::ModulePath() const {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(ModuleInstance(), path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);  // truncated: try again with more room
    }
}

HRESULT CKWSDKModule::GetGITPtr(IGlobalInterfaceTable** git) const noexcept {
    if (!git) return E_POINTER;
    *git = nullptr;
    return ::CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IGlobalInterfaceTable, reinterpret_cast<void**>(git));
}

}  // namespace policy
