/*
 * Wraps the Win32 registry calls for DWORD, string, binary and multi-string values, for key
 * deletion and for name enumeration. Every open and create ORs in the 64-bit view from
 * RegistryView. Keys are held in UniqueRegKey for the length of one call, except in
 * HeldRegistryKey, which shares one open key between its readers and reopens it when the key has
 * been deleted. Removing a single key goes through a replaceable seam whose default calls
 * RegDeleteKeyW.
 */
#include "location/registry_primitives.h"

#include "core/multi_sz.h"
#include "platform/unique_resource.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace Device::Config {

using platform::UniqueRegKey;

REGSAM RegistryView() noexcept {
    // One process-wide value; the library is 64-bit and always wants the
    // native view, also when a key path names a redirected location.
    static const REGSAM view = KEY_WOW64_64KEY;
    return view;
}

LSTATUS OpenRegistryKey(HKEY root, const std::wstring& subKey, REGSAM access, HKEY* key) noexcept {
    return ::RegOpenKeyExW(root, subKey.c_str(), 0, access | RegistryView(), key);
}

LSTATUS CreateRegistryKey(HKEY root, const std::wstring& subKey, REGSAM access,
                          HKEY* key) noexcept {
    // This opens the key when it exists and creates it, as a non-volatile key, when it does not.
    return ::RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             access | RegistryView(), nullptr, key, nullptr);
}

namespace {

constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;

LSTATUS DeleteRegistryKeyOnly(HKEY parent, const wchar_t* name) {
    return ::RegDeleteKeyW(parent, name);
}

LSTATUS DeleteKey(HKEY parent, const wchar_t* name) {
    // The deleter comes from the seam, so a replacement can be plugged in.
    return RegistryKeyDeleterSeam().Get()(parent, name);
}

// Size and type of a value, without its data.
bool QuerySizeAndType(HKEY key, const std::wstring& name, DWORD& type, DWORD& bytes) {
    type = REG_NONE;
    bytes = 0;
    // A null data pointer asks only for the type and the byte size of the value.
    return ::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS;
}

// One value by the rule of ReadRegistryDword: only a REG_DWORD of at most 4
// bytes reads. Returns the query's status.
LSTATUS QueryDword(HKEY key, DwordRead& read) {
    DWORD type = REG_NONE;
    DWORD data = 0;
    // With room for only 4 bytes, a longer value gives a status other than ERROR_SUCCESS and is
    // not read. The type check then rejects any value that is not a REG_DWORD.
    DWORD bytes = sizeof data;
    const LSTATUS st =
        ::RegQueryValueExW(key, read.name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes);
    if (st == ERROR_SUCCESS && type == REG_DWORD) {
        read.value = data;
        read.read = true;
    }
    // The raw status is returned so that HeldRegistryKey can tell ERROR_KEY_DELETED apart from a
    // missing value.
    return st;
}

bool SetValue(HKEY root, const std::wstring& subKey, REGSAM access, const std::wstring& name,
              DWORD type, const void* data, size_t bytes) {
    // Sizes above MAXDWORD are refused before the narrowing cast to DWORD.
    if (bytes > MAXDWORD) return false;
    UniqueRegKey key;
    if (CreateRegistryKey(root, subKey, access, key.put()) != ERROR_SUCCESS) return false;
    return ::RegSetValueExW(key.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data),
                            static_cast<DWORD>(bytes)) == ERROR_SUCCESS;
}

bool EnumNames(HKEY root, const std::wstring& subKey, bool values, StringList& names) {
    names.clear();
    UniqueRegKey key;
    if (OpenRegistryKey(root, subKey, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
    DWORD subKeys = 0, longestKey = 0, valueCount = 0, longestValue = 0;
    if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, &longestKey, nullptr,
                           &valueCount, &longestValue, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    const DWORD count = values ? valueCount : subKeys;
    // Capacity is the longest name plus 16 characters, which leaves room for the terminator that
    // the reported lengths do not count.
    const DWORD capacity = (values ? longestValue : longestKey) + 16;
    std::vector<wchar_t> name(capacity, L'\0');
    for (DWORD i = 0; i < count; ++i) {
        // Length is reset each time because every enumeration call overwrites it with the length
        // it wrote.
        DWORD length = capacity;
        const LSTATUS st = values ? ::RegEnumValueW(key.get(), i, name.data(), &length, nullptr,
                                                    nullptr, nullptr, nullptr)
                                  : ::RegEnumKeyExW(key.get(), i, name.data(), &length, nullptr,
                                                    nullptr, nullptr, nullptr);
        // Entries that fail to enumerate, for example ones removed during the loop, are skipped,
        // and the call still returns true.
        if (st == ERROR_SUCCESS) names.emplace_back(name.data(), length);
    }
    return true;
}

}  // namespace

bool ReadRegistryDword(HKEY root, const std::wstring& subKey, const std::wstring& name,
                       uint32_t& value) {
    DwordRead one{name.c_str()};
    // This is a batch of one. It is false when the key does not open or the value is missing or
    // not a REG_DWORD.
    if (!ReadRegistryDwords(root, subKey, &one, 1) || !one.read) return false;
    value = one.value;
    return true;
}

bool ReadRegistryDwords(HKEY root, const std::wstring& subKey, DwordRead* reads, size_t count) {
    UniqueRegKey key;
    if (OpenRegistryKey(root, subKey, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return false;
    // Once the key opens, the result is true whatever each query gives, so callers must check the
    // read flag on each entry.
    for (size_t i = 0; i < count; ++i) QueryDword(key.get(), reads[i]);
    return true;
}

HeldRegistryKey::HeldRegistryKey(HKEY root, std::wstring subKey)
    : root_(root), subKey_(std::move(subKey)) {}

bool HeldRegistryKey::ReadDword(const wchar_t* name, uint32_t& value) {
    DwordRead one{name};
    // The shared key is loaded atomically so that another thread replacing it cannot free it while
    // this read is using it.
    std::shared_ptr<const UniqueRegKey> held = std::atomic_load(&key_);
    if (held) {
        // Any status other than ERROR_KEY_DELETED is final, including a missing value, and it does
        // not trigger a reopen.
        if (QueryDword(held->get(), one) != ERROR_KEY_DELETED) {
            if (one.read) value = one.value;
            return one.read;
        }
        // The slot is cleared only if it still holds this same deleted key, so a fresh key that
        // another thread has already installed is kept.
        std::atomic_compare_exchange_strong(&key_, &held, {});
    }
    UniqueRegKey opened;
    if (OpenRegistryKey(root_, subKey_, KEY_QUERY_VALUE, opened.put()) != ERROR_SUCCESS)
        return false;
    auto fresh = std::make_shared<const UniqueRegKey>(std::move(opened));
    QueryDword(fresh->get(), one);
    std::shared_ptr<const UniqueRegKey> none;
    // The fresh key is installed only into an empty slot. If another thread was first, this key is
    // used for this one read and then released.
    std::atomic_compare_exchange_strong(&key_, &none, fresh);
    if (one.read) value = one.value;
    return one.read;
}

bool WriteRegistryDword(HKEY root, const std::wstring& subKey, const std::wstring& name,
                        uint32_t value) {
    const DWORD data = value;
    return SetValue(root, subKey, kReadWrite, name, REG_DWORD, &data, sizeof data);
}

bool ReadRegistryString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                        std::wstring& value) {
    UniqueRegKey key;
    if (OpenRegistryKey(root, subKey, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return false;
    DWORD type = REG_NONE, bytes = 0;
    if (!QuerySizeAndType(key.get(), name, type, bytes)) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_BINARY) return false;
    // The buffer gets one extra zeroed character. Example: a size of 7 bytes gives a buffer of 4
    // characters, of which 3 can hold data.
    std::vector<wchar_t> buffer(bytes / 2 + 1, L'\0');
    DWORD read = bytes;
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(buffer.data()), &read) != ERROR_SUCCESS)
        return false;
    // The stored data need not carry a terminator; never look past it.
    const size_t chars = std::min<size_t>(read, bytes) / 2;
    size_t length = 0;
    while (length < chars && buffer[length] != L'\0') ++length;
    value.assign(buffer.data(), length);
    return true;
}

bool WriteRegistryString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                         const std::wstring& value) {
    // The size includes the terminator. Example: L"ab" is stored as 6 bytes.
    return SetValue(root, subKey, kReadWrite, name, REG_SZ, value.c_str(),
                    (value.size() + 1) * sizeof(wchar_t));
}

bool ReadRegistryBinary(HKEY root, const std::wstring& subKey, const std::wstring& name,
                        ByteList& value) {
    UniqueRegKey key;
    if (OpenRegistryKey(root, subKey, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return false;
    DWORD type = REG_NONE, bytes = 0;
    if (!QuerySizeAndType(key.get(), name, type, bytes) || type != REG_BINARY) return false;
    ByteList data(bytes);
    DWORD read = bytes;
    // A zero size passes a null data pointer, which gives an empty result.
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, bytes ? data.data() : nullptr,
                           &read) != ERROR_SUCCESS ||
        type != REG_BINARY)
        return false;
    // The data is trimmed to the bytes actually read, never more than the first size.
    data.resize(std::min(read, bytes));
    value = std::move(data);
    return true;
}

bool WriteRegistryBinary(HKEY root, const std::wstring& subKey, const std::wstring& name,
                         const ByteList& value) {
    // No bytes stores a zero-length REG_BINARY, which reads back as no bytes.
    return SetValue(root, subKey, KEY_ALL_ACCESS, name, REG_BINARY,
                    value.empty() ? nullptr : value.data(), value.size());
}

bool ReadRegistryMultiString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                             StringList& value) {
    UniqueRegKey key;
    if (OpenRegistryKey(root, subKey, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return false;
    DWORD type = REG_NONE, bytes = 0;
    if (!QuerySizeAndType(key.get(), name, type, bytes) || type != REG_MULTI_SZ) return false;
    // An empty value counts as an empty list and skips the second query.
    if (bytes == 0) {
        value.clear();
        return true;
    }
    std::vector<wchar_t> buffer(bytes / 2 + 1, L'\0');
    DWORD read = bytes;
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(buffer.data()), &read) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ)
        return false;
    // Only the characters actually read are passed to ParseMultiSz, never the extra zero at the
    // end of the buffer.
    value = ParseMultiSz(buffer.data(), std::min(read, bytes) / 2);
    return true;
}

bool WriteRegistryMultiString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                              const StringList& value) {
    const std::vector<wchar_t> data = BuildMultiSz(value);
    return SetValue(root, subKey, kReadWrite, name, REG_MULTI_SZ, data.data(),
                    data.size() * sizeof(wchar_t));
}

bool DeleteRegistryValue(HKEY root, const std::wstring& subKey, const std::wstring& name) {
    // An empty subKey is refused, so values directly under the root are never deleted here.
    if (subKey.empty()) return false;
    UniqueRegKey key;
    // Opening through CreateRegistryKey creates a missing subkey. The value delete on it then
    // fails, and the call returns false.
    if (CreateRegistryKey(root, subKey, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS) return false;
    return ::RegDeleteValueW(key.get(), name.c_str()) == ERROR_SUCCESS;
}

bool DeleteRegistryKeyTree(HKEY root, const std::wstring& parent, const std::wstring& name) {
    // An empty name would address the parent itself and wipe everything below
    // it (with an empty parent: the whole root); that is never a removal of
    // "a key named ...", so refuse it.
    if (name.empty()) return false;
    UniqueRegKey parentKey;
    if (CreateRegistryKey(root, parent, KEY_ALL_ACCESS, parentKey.put()) != ERROR_SUCCESS)
        return false;
    StringList children;
    // Children are removed depth-first before the key, because RegDeleteKeyW removes only a key
    // that has no subkeys. If enumeration fails, no delete is attempted.
    if (EnumRegistrySubKeys(parentKey.get(), name, children)) {
        // With an empty parent the child path is just the name, which avoids a leading backslash.
        const std::wstring path = parent.empty() ? name : parent + L"\\" + name;
        for (const auto& child : children) DeleteRegistryKeyTree(root, path, child);
        DeleteKey(parentKey.get(), name.c_str());
    }
    // A refused removal must not look like success: check that the key is gone.
    UniqueRegKey left;
    // The result is whether the key still opens, so a key that was already missing also reports
    // success.
    return OpenRegistryKey(parentKey.get(), name, KEY_QUERY_VALUE, left.put()) != ERROR_SUCCESS;
}

bool EnumRegistrySubKeys(HKEY key, const std::wstring& subKey, StringList& names) {
    // The path is opened relative to the given key, which may be a root or a key that is already
    // open.
    return EnumNames(key, subKey, false, names);
}

bool EnumRegistryValueNames(HKEY key, const std::wstring& subKey, StringList& names) {
    return EnumNames(key, subKey, true, names);
}

zozad::Seam<RegistryKeyDeleter>& RegistryKeyDeleterSeam() noexcept {
    // The default deleter removes one key and nothing below it.
    static zozad::Seam<RegistryKeyDeleter> seam(&DeleteRegistryKeyOnly);
    return seam;
}

ConfigResult ReadMachineDword(const std::wstring& subKey, const std::wstring& name,
                              uint32_t& value) {
    // The boolean read result is mapped to the two config results, so a missing key and a value of
    // the wrong type both give kConfigKeyFailed.
    return ReadRegistryDword(HKEY_LOCAL_MACHINE, subKey, name, value) ? kConfigOk
                                                                      : kConfigKeyFailed;
}

}  // namespace Device::Config
