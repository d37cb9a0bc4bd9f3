/*
 * Registers and unregisters the library. Each step runs a registry script stored as a REGISTRY
 * resource, with MODULE and APPID values supplied, and then handles the type library embedded in
 * the module. Registration runs the module script, then the class scripts, then the type library;
 * unregistration runs them in reverse. Both stop at the first failing step and log it. A
 * process-wide flag set by DllInstall is passed to the script runner, and it selects the per-user
 * type library exports when OLEAUT32 has them. Everything runs under the system locale and behind
 * the exception boundary.
 */
#include "policy/dll/registration.h"

#include "core/registration_rules.h"
#include "core/write_log.h"
#include "policy/dll/com_object.h"
#include "policy/dll/resource.h"
#include "policy/kwsdk_module.h"
#include "policy/registrar.h"
#include "zozad_h.h"

#include <atomic>
#include <string>

namespace policy {
namespace {

using platform::Bstr;
using platform::ComPtr;

// Process-wide and only ever switched on.
std::atomic<bool> g_perUser{false};

// Registration runs in the system locale; the caller's locale comes back on
// every path.
class SystemLocaleScope {
  public:
    SystemLocaleScope() noexcept : saved_(::GetThreadLocale()) {
        ::SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
    }
    ~SystemLocaleScope() { ::SetThreadLocale(saved_); }
    SystemLocaleScope(const SystemLocaleScope&) = delete;
    SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

  private:
    LCID saved_;
};

// Reads this module's REGISTRY resource with the given id and converts it from UTF-8 to UTF-16. A
// missing resource or a failed conversion returns the Win32 error as an HRESULT, and an empty
// resource yields empty text.
HRESULT ScriptText(int id, std::wstring& text) {
    const HMODULE module = policy::Module().ModuleInstance();
    HRSRC res = ::FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
    if (!res) return HRESULT_FROM_WIN32(::GetLastError());
    HGLOBAL loaded = ::LoadResource(module, res);
    const DWORD size = ::SizeofResource(module, res);
    const char* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
    if (!bytes) return HRESULT_FROM_WIN32(::GetLastError());
    if (size == 0) {
        text.clear();
        return S_OK;
    }
    // The first call only measures. For a 10-byte ASCII resource it returns 10, the string is
    // sized to 10 wide characters, and the second call fills it. The conversion is bounded by
    // size, so the resource needs no terminator.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), nullptr, 0);
    if (n <= 0) return HRESULT_FROM_WIN32(::GetLastError());
    text.assign(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), text.data(), n);
    return S_OK;
}

HRESULT RunScript(int id, bool registering) {
    std::wstring text;
    const HRESULT hr = ScriptText(id, text);
    if (FAILED(hr)) return hr;
    const std::wstring modulePath = policy::Module().ModulePath();
    if (modulePath.empty())
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);  // never register an empty server path
    // Replacement values for the script's MODULE and APPID names: this DLL's full path and the
    // module's AppID constant.
    const policy::registry_script::Replacements replacements{
        {L"MODULE", modulePath},
        {L"APPID", policy::CKWSDKModule::kAppId},
    };
    return policy::RunRegistryScript(text, replacements, registering, g_perUser.load());
}

// An export of OLEAUT32.DLL looked up at this moment; null when it is missing.
template <class Fn>
Fn OleAutExport(const char* name) {
    // GetModuleHandleW loads nothing and adds no reference; OLEAUT32 is already present because
    // this file calls its type library functions directly.
    const HMODULE oleaut = ::GetModuleHandleW(L"OLEAUT32.DLL");
    return oleaut ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(oleaut, name)))
                  : nullptr;
}

HRESULT LoadOwnTypeLib(std::wstring& path, ComPtr<ITypeLib>& lib) {
    path = policy::Module().ModulePath();
    // REGKIND_NONE loads the type library embedded in this DLL without registering it, so the
    // callers below do the registration themselves with the chosen help directory and scope.
    return ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.put());
}

HRESULT RegisterTypeLibrary() {
    std::wstring path;
    ComPtr<ITypeLib> lib;
    HRESULT hr = LoadOwnTypeLib(path, lib);
    if (FAILED(hr)) return hr;
    Bstr helpFile;
    std::wstring helpDir;
    // Index -1 asks for the library's own documentation. Its help file gives the help directory,
    // and when there is none, or the directory comes out empty, null is passed instead.
    if (SUCCEEDED(lib->GetDocumentation(-1, nullptr, nullptr, nullptr, helpFile.Receive())))
        helpDir = policy::HelpDirectoryOf(helpFile.view());
    wchar_t* dir = helpDir.empty() ? nullptr : helpDir.data();
    using RegisterFn = HRESULT(WINAPI*)(ITypeLib*, OLECHAR*, OLECHAR*);
    if (g_perUser.load()) {
        // When the per-user export is missing, this falls through to machine-wide registration.
        if (auto fn = OleAutExport<RegisterFn>("RegisterTypeLibForUser"))
            return fn(lib.get(), path.data(), dir);
    }
    return ::RegisterTypeLib(lib.get(), path.data(), dir);
}

HRESULT UnregisterTypeLibrary() {
    std::wstring path;
    ComPtr<ITypeLib> lib;
    HRESULT hr = LoadOwnTypeLib(path, lib);
    if (FAILED(hr)) return hr;
    TLIBATTR* attr = nullptr;
    if (FAILED(hr = lib->GetLibAttr(&attr))) return hr;
    // The attributes are copied so the type library's buffer can be released before the registry
    // calls below use them.
    const TLIBATTR a = *attr;
    lib->ReleaseTLibAttr(attr);
    // A type library that is not registered is already unregistered (Wine
    // reports E_INVALIDARG for it, Windows a registry error).
    Bstr registeredPath;
    if (FAILED(::QueryPathOfRegTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid,
                                       registeredPath.Receive())))
        return S_OK;
    using UnregisterFn = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);
    // Per user only when the export exists; otherwise the machine-wide call runs, as in
    // RegisterTypeLibrary.
    auto fn = g_perUser.load() ? OleAutExport<UnregisterFn>("UnRegisterTypeLibForUser") : nullptr;
    hr = fn ? fn(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind)
            : ::UnRegisterTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind);
    return hr;
}

void LogFailure(const wchar_t* tag, const wchar_t* step, HRESULT hr) {
    WriteLog(logging::kKeywarden, logging::kErrorWord, 0, __LINE__, tag, L"%s failed, hr = 0x%x",
             step, static_cast<unsigned>(hr));
}

}  // namespace

HRESULT RegisterServer() noexcept {
    return ComBoundary([]() -> HRESULT {
        static constexpr wchar_t kTag[] = L"DllRegisterServer";
        SystemLocaleScope locale;
        HRESULT hr = RunScript(IDR_ZOZAD, true);
        if (FAILED(hr)) return LogFailure(kTag, L"Module script", hr), hr;
        for (const int id : {IDR_KWPOLICYPROVIDER, IDR_ABOUTINFOPROVIDER})
            if (FAILED(hr = RunScript(id, true))) return LogFailure(kTag, L"Class script", hr), hr;
        // A failed type library registration is logged and returned, leaving the script entries in
        // place; Install then unregisters everything.
        if (FAILED(hr = RegisterTypeLibrary())) LogFailure(kTag, L"Type library registration", hr);
        return hr;
    });
}

HRESULT UnregisterServer() noexcept {
    return ComBoundary([]() -> HRESULT {
        static constexpr wchar_t kTag[] = L"DllUnregisterServer";
        SystemLocaleScope locale;
        HRESULT hr = S_OK;
        // The classes go first and the module script last, the reverse of RegisterServer; the
        // first failing step stops the rest.
        for (const int id : {IDR_KWPOLICYPROVIDER, IDR_ABOUTINFOPROVIDER})
            if (FAILED(hr = RunScript(id, false))) return LogFailure(kTag, L"Class script", hr), hr;
        if (FAILED(hr = UnregisterTypeLibrary()))
            return LogFailure(kTag, L"Type library unregistration", hr), hr;
        if (FAILED(hr = RunScript(IDR_ZOZAD, false))) LogFailure(kTag, L"Module script", hr);
        return hr;
    });
}

HRESULT Install(BOOL install, const wchar_t* commandLine) noexcept {
    // The flag is set but never cleared, so a later plain DllRegisterServer in the same process
    // also registers per user.
    if (policy::IsPerUserCommand(commandLine)) g_perUser = true;
    if (!install) return UnregisterServer();
    const HRESULT hr = RegisterServer();
    // The cleanup's own result is dropped so the caller sees why registration failed.
    if (FAILED(hr)) UnregisterServer();  // leave nothing half registered
    return hr;
}

}  // namespace policy
