/*
 * Turns the three probed source facts into the result code 0 to 4 that the library's rules give,
 * turns that code into words, and checks it against the S_OK or S_FALSE the automation method
 * returned. It also explains failure HRESULTs for people.
 */
#include "policy_source.h"

#include "platform/unique_resource.h"
#include "platform/win.h"

#include <cwchar>

namespace kwpolicy {

// The machine value matters only when Lookout did not resolve the policy or the override switch is
// on. Resolved with the switch on but the machine value unreadable gives 2; unresolved with a
// readable machine value gives 3.
int32_t ExpectedPmsRet(const SourceFacts& f) noexcept {
    if (f.resolved) {
        if (!f.overrideOn) return 0;
        return f.machineReadable ? 1 : 2;
    }
    return f.machineReadable ? 3 : 4;
}

const wchar_t* SourceDescription(int32_t pmsRet) noexcept {
    switch (pmsRet) {
        case 0:
            return L"resolved by Lookout";
        case 1:
            return L"machine policy (the override switch is on)";
        case 2:
            return L"resolved by Lookout, because the machine policy value was unreadable";
        case 3:
            return L"machine policy, because resolution by Lookout failed";
        case 4:
            return L"the default given, because resolution failed and no machine policy value was "
                   L"readable";
        default:
            return L"unknown";
    }
}

bool HresultMatches(int32_t pmsRet, int32_t hr) noexcept {
    // Codes 0, 1 and 3 imply S_OK, and codes 2 and 4 imply S_FALSE; any other HRESULT never
    // matches.
    const bool ok = pmsRet == 0 || pmsRet == 1 || pmsRet == 3;
    return hr == (ok ? S_OK : S_FALSE);
}

std::wstring ExplainHresult(int32_t hr) {
    switch (static_cast<HRESULT>(hr)) {
        case REGDB_E_CLASSNOTREG:
            return L"class not registered: register ZOZAD.dll (and Lookout) with regsvr32";
        case CO_E_DLLNOTFOUND:
        case static_cast<HRESULT>(0x8007007E):
            return L"a registered library file was not found";
        case E_POINTER:
            return L"Lookout was created but does not offer its policy interface";
        case E_OUTOFMEMORY:
            return L"out of memory";
        case E_INVALIDARG:
            return L"invalid argument";
        case CO_E_NOTINITIALIZED:
            return L"COM is not initialised";
        default:
            break;
    }
    // Codes without a fixed wording get the system message text. The buffer the system allocates
    // is freed by `owner`, and trailing line breaks and spaces are trimmed.
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const platform::UniqueLocalMem owner(text);
    std::wstring out = n && text ? std::wstring(text, n) : L"no description available";
    while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' '))
        out.pop_back();
    return out;
}

}  // namespace kwpolicy
