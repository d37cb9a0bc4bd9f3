/*
 * Walks a parsed registry script root by root and key by key, recursing into child keys, and
 * either writes keys and values or removes them according to each key's disposition. Each root
 * name is mapped to a root key and base path, which is opened (or created, when registering)
 * before its keys are visited. Every registry status becomes an HRESULT. When deleting, a key or
 * value that is already missing counts as removed. The text overload parses with replacements and
 * logs a rejected script before running the parsed one.
 */
#include "policy/registrar.h"

#include "core/names.h"
#include "core/write_log.h"
#include "platform/unique_resource.h"

namespace policy {
namespace {

using platform::UniqueRegKey;
using registry_script::Disposition;
using registry_script::Key;
using registry_script::Value;
using registry_script::ValueType;

// Every key is opened for reading and writing in the 64-bit registry view, so a 32-bit build
// reaches the same keys as a 64-bit one.
constexpr REGSAM kAccess = KEY_READ | KEY_WRITE | KEY_WOW64_64KEY;

// Deletions treat these two statuses as "already done".
bool Gone(LSTATUS st) {
    return st == ERROR_FILE_NOT_FOUND || st == ERROR_PATH_NOT_FOUND;
}

// Any other status becomes its Win32-facility HRESULT, e.g. ERROR_ACCESS_DENIED (5) gives
// 0x80070005.
HRESULT FromStatus(LSTATUS st) {
    return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(st);
}

using zozad::EqualsIgnoreCase;

// Root key and the path below it where the script's root lives.
bool ResolveRoot(const std::wstring& name, bool perUser, HKEY& root, const wchar_t*& path) {
    // An empty path means the root key itself; only per-user HKCR adds one, redirecting class keys
    // below HKCU. Names compare case-insensitively, so "hkcu" matches too.
    path = L"";
    if (EqualsIgnoreCase(name, L"HKCR") || EqualsIgnoreCase(name, L"HKEY_CLASSES_ROOT")) {
        root = perUser ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT;
        if (perUser) path = L"Software\\Classes";
    } else if (EqualsIgnoreCase(name, L"HKCU") || EqualsIgnoreCase(name, L"HKEY_CURRENT_USER")) {
        root = HKEY_CURRENT_USER;
    } else if (EqualsIgnoreCase(name, L"HKLM") || EqualsIgnoreCase(name, L"HKEY_LOCAL_MACHINE")) {
        root = HKEY_LOCAL_MACHINE;
    } else if (EqualsIgnoreCase(name, L"HKU") || EqualsIgnoreCase(name, L"HKEY_USERS")) {
        root = HKEY_USERS;
    } else {
        // An unknown root name makes the whole script fail with E_INVALIDARG.
        return false;
    }
    return true;
}

LSTATUS SetValue(HKEY key, const Value& v) {
    // An empty name maps to null, which writes the key's unnamed value.
    const wchar_t* name = v.name.empty() ? nullptr : v.name.c_str();
    switch (v.type) {
        case ValueType::kString:
        case ValueType::kExpandString:
            // Sizes are in bytes and include the terminating null: "ab" gives (2+1)*2 = 6 bytes.
            return ::RegSetValueExW(key, name, 0,
                                    v.type == ValueType::kString ? REG_SZ : REG_EXPAND_SZ,
                                    reinterpret_cast<const BYTE*>(v.text.c_str()),
                                    static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t)));
        case ValueType::kDword: {
            const DWORD n = v.number;
            return ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n),
                                    sizeof n);
        }
        case ValueType::kBinary:
            return ::RegSetValueExW(key, name, 0, REG_BINARY, v.bytes.data(),
                                    static_cast<DWORD>(v.bytes.size()));
        case ValueType::kMultiString: {
            // Each string ends with a null and one more closes the block: {"a","bc"} becomes
            // a\0bc\0\0, 6 characters or 12 bytes; an empty list gives a lone null.
            std::wstring block;
            for (const auto& s : v.strings) {
                block += s;
                block += L'\0';
            }
            block += L'\0';
            return ::RegSetValueExW(key, name, 0, REG_MULTI_SZ,
                                    reinterpret_cast<const BYTE*>(block.data()),
                                    static_cast<DWORD>(block.size() * sizeof(wchar_t)));
        }
    }
    // A type outside the listed enumerators falls through to this error.
    return ERROR_INVALID_PARAMETER;
}

HRESULT RegisterKey(HKEY parent, const Key& k) {
    // Both dispositions drop the existing subtree first, and a missing tree is not an error.
    // Delete then stops, while ForceRemove recreates the key from the script.
    if (k.disposition == Disposition::kDelete || k.disposition == Disposition::kForceRemove) {
        const LSTATUS st = ::RegDeleteTreeW(parent, k.name.c_str());
        if (st != ERROR_SUCCESS && !Gone(st)) return FromStatus(st);
        if (k.disposition == Disposition::kDelete) return S_OK;
    }
    UniqueRegKey key;
    // This opens the key when it already exists, so registering twice overwrites values instead of
    // failing.
    LSTATUS st = ::RegCreateKeyExW(parent, k.name.c_str(), 0, nullptr, 0, kAccess, nullptr,
                                   key.put(), nullptr);
    if (st != ERROR_SUCCESS) return FromStatus(st);
    if (k.defaultValue && (st = SetValue(key.get(), *k.defaultValue)) != ERROR_SUCCESS)
        return FromStatus(st);
    for (const Value& v : k.values)
        if ((st = SetValue(key.get(), v)) != ERROR_SUCCESS) return FromStatus(st);
    // Children are written depth first under this key's handle; the first failure ends the whole
    // walk and leaves earlier writes in place.
    for (const Key& child : k.children) {
        const HRESULT hr = RegisterKey(key.get(), child);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT UnregisterKey(HKEY parent, const Key& k) {
    switch (k.disposition) {
        // Delete keys are left untouched when unregistering.
        case Disposition::kDelete:
            return S_OK;
        // The key stays, but the script's named values are deleted and its children are visited in
        // turn; a missing key counts as done.
        case Disposition::kNoRemove: {
            UniqueRegKey key;
            LSTATUS st = ::RegOpenKeyExW(parent, k.name.c_str(), 0, kAccess, key.put());
            if (Gone(st)) return S_OK;
            if (st != ERROR_SUCCESS) return FromStatus(st);
            for (const Value& v : k.values) {
                st = ::RegDeleteValueW(key.get(), v.name.c_str());
                if (st != ERROR_SUCCESS && !Gone(st)) return FromStatus(st);
            }
            for (const Key& child : k.children) {
                const HRESULT hr = UnregisterKey(key.get(), child);
                if (FAILED(hr)) return hr;
            }
            return S_OK;
        }
        case Disposition::kNormal:
        case Disposition::kForceRemove:
            break;
    }
    // Keys inside this one may be NoRemove; they are kept by not deleting the
    // key when any of its script children must stay.
    bool keepsChildren = false;
    for (const Key& child : k.children)
        if (child.disposition == Disposition::kNoRemove) keepsChildren = true;
    // Only the children are unregistered here; the key itself and any values it holds remain.
    if (keepsChildren) {
        UniqueRegKey key;
        LSTATUS st = ::RegOpenKeyExW(parent, k.name.c_str(), 0, kAccess, key.put());
        if (Gone(st)) return S_OK;
        if (st != ERROR_SUCCESS) return FromStatus(st);
        for (const Key& child : k.children) {
            const HRESULT hr = UnregisterKey(key.get(), child);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    // Otherwise the whole subtree goes, including keys and values the script never named.
    const LSTATUS st = ::RegDeleteTreeW(parent, k.name.c_str());
    return st == ERROR_SUCCESS || Gone(st) ? S_OK : FromStatus(st);
}

}  // namespace

HRESULT RunRegistryScript(const registry_script::Script& script, bool registering, bool perUser) {
    // Roots are handled in script order, and a failure stops at once without touching later roots.
    for (const auto& r : script.roots) {
        HKEY root = nullptr;
        const wchar_t* path = nullptr;
        if (!ResolveRoot(r.name, perUser, root, path)) return E_INVALIDARG;
        UniqueRegKey base;
        // Registering creates the base path when it is missing. Unregistering only opens it, and a
        // missing base skips that root as having nothing to remove.
        LSTATUS st = registering ? ::RegCreateKeyExW(root, path, 0, nullptr, 0, kAccess, nullptr,
                                                     base.put(), nullptr)
                                 : ::RegOpenKeyExW(root, path, 0, kAccess, base.put());
        if (!registering && Gone(st)) continue;
        if (st != ERROR_SUCCESS) return FromStatus(st);
        for (const Key& k : r.keys) {
            const HRESULT hr =
                registering ? RegisterKey(base.get(), k) : UnregisterKey(base.get(), k);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT RunRegistryScript(std::wstring_view text, const registry_script::Replacements& replacements,
                          bool registering, bool perUser) {
    // Replacements are applied during parsing; the parser's error text goes to the log.
    const auto parsed = registry_script::Parse(text, replacements);
    if (!parsed.ok) {
        WriteLog(logging::kKeywarden, logging::kErrorWord, 0, __LINE__,
                 L"policy::RunRegistryScript", L"Registry script rejected: %s",
                 parsed.error.c_str());
        return E_INVALIDARG;
    }
    return RunRegistryScript(parsed.script, registering, perUser);
}

}  // namespace policy
