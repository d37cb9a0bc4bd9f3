#include "stores/config_ini.h"

#include "core/config_data.h"
#include "core/write_log.h"
#include "platform/mutex_guard.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <atomic>
#include <cwctype>
#include <memory>
#include <string_view>
#include <vector>

namespace Device::Config {
namespace {

constexpr wchar_t kDataFile[] = L"Data\\ConfigData.ini";
constexpr size_t kFirstReadBuffer = 200;

// An operation's log tag as one literal: no string is built for each call,
// whether or not its line passes the log filter.
#define INI_TAG(operation) L"Device::Config::CConfigInfIni::" operation

// The process-wide handle of the named mutex, created on first use and never
// closed. Without a handle (creation failed) the access runs unserialised, and
// the next operation tries again.
std::atomic<HANDLE> g_mutex{nullptr};

HANDLE IniMutex() {
    HANDLE current = g_mutex.load(std::memory_order_acquire);
    if (current) return current;
    platform::UniqueHandle mine(::CreateMutexW(nullptr, FALSE, kIniMutexName));
    if (!mine) return nullptr;
    HANDLE expected = nullptr;
    if (g_mutex.compare_exchange_strong(expected, mine.get(), std::memory_order_acq_rel))
        return mine.release();  // kept for the process
    return expected;
}

// An abandoned mutex counts as acquired: its owner died, the file stays usable.
// The wait is bounded (kIniMutexWaitMs): another user can create the name
// first and hold it, and the operation then fails instead of hanging.
class IniLock {
  public:
    IniLock() : hold_(IniMutex(), kIniMutexWaitMs) {}
    bool TimedOut() const { return hold_.WaitResult() == WAIT_TIMEOUT; }

  private:
    platform::MutexGuard hold_;
};

// A profile file that the platform creates itself is written in the ANSI code
// page, which corrupts text outside it. A new file therefore starts as a bare
// UTF-16LE byte order mark, and the profile functions keep it UTF-16. An
// existing file is left as it is. Called with the lock held.
void EnsureUnicodeFile(const std::wstring& path) {
    platform::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    static constexpr unsigned char kBom[] = {0xFF, 0xFE};
    DWORD written = 0;
    ::WriteFile(file.get(), kBom, sizeof kBom, &written, nullptr);
}

bool HasLineBreak(const std::wstring& s) {
    return s.find_first_of(L"\r\n") != std::wstring::npos;
}

ConfigResult WriteText(const std::wstring& path, const std::wstring& section,
                       const std::wstring& name, const std::wstring& text) {
    // A line break would end the entry early and let the rest of the text be
    // read as further keys or sections of the file: such a value cannot be
    // kept here, and is refused rather than stored corrupted.
    if (HasLineBreak(section) || HasLineBreak(name) || HasLineBreak(text))
        return kConfigWriteFailed;
    // The profile functions trim white space at the end of a value but strip
    // one pair of enclosing quotes on reading; quoting keeps a string that
    // ends in blanks whole. Everything else is written as it is.
    const bool quote = !text.empty() && std::iswspace(text.back());
    const std::wstring stored = quote ? L"\"" + text + L"\"" : text;
    IniLock lock;
    if (lock.TimedOut()) return kConfigWriteFailed;
    EnsureUnicodeFile(path);
    // A write the platform refuses (no Data folder, for one) must not read as success.
    return ::WritePrivateProfileStringW(section.c_str(), name.c_str(), stored.c_str(), path.c_str())
               ? kConfigOk
               : kConfigWriteFailed;
}

// The shared read: 0 with the typed value, 0x22001005 when absent or empty,
// 0x22001007 for text without a known prefix.
ConfigResult ReadData(const std::wstring& path, const std::wstring& section,
                      const std::wstring& name, std::unique_ptr<CConfigInfData>& data) {
    data.reset();
    // The first read goes into the frame; only a value that may have been cut
    // moves to a larger buffer on the heap.
    wchar_t first[kFirstReadBuffer];
    std::vector<wchar_t> grown;
    wchar_t* buffer = first;
    size_t size = kFirstReadBuffer;
    IniLock lock;
    if (lock.TimedOut()) return kConfigListFailed;
    DWORD length = 0;
    for (;;) {
        length = ::GetPrivateProfileStringW(section.c_str(), name.c_str(), L"", buffer,
                                            static_cast<DWORD>(size - 1), path.c_str());
        // Returned lengths this close to the buffer's size may be a cut value.
        if (length < size - 2) break;
        grown.assign(static_cast<size_t>(length) * 2, L'\0');
        buffer = grown.data();
        size = grown.size();
    }
    if (length == 0) return kConfigListFailed;
    return ParseConfigInfData(std::wstring(buffer, length), data);
}

}  // namespace

std::wstring IniSectionName(int32_t root, const std::wstring& subKey) {
    const std::wstring_view rootName = RootKeyName(root);
    std::wstring section;
    section.reserve(rootName.size() + 1 + subKey.size());
    section.append(rootName).append(1, L'\\').append(subKey);
    return section;
}

CConfigInfIni::CConfigInfIni(const std::wstring& installDirectory)
    : path_(installDirectory + kDataFile) {}

bool CConfigInfIni::IsSubKeyExisted(int32_t root, const std::wstring& subKey) {
    return StoreBoundary(false, [&]() -> bool {
        WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__,
                 INI_TAG(L"IsSubKeyExisted"), L"Not supported, Root Key = %s, Sub Key = %s",
                 RootKeyName(root), subKey.c_str());
        return false;
    });
}

ConfigResult CConfigInfIni::GetSubKeyList(int32_t root, const std::wstring& subKey, StringList&) {
    return StoreBoundary(kConfigListFailed, [&]() -> ConfigResult {
        WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__, INI_TAG(L"GetSubKeyList"),
                 L"Not supported, Root Key = %s, Sub Key = %s", RootKeyName(root), subKey.c_str());
        return kConfigWriteFailed;
    });
}

ConfigResult CConfigInfIni::GetSubValueNameList(int32_t root, const std::wstring& subKey,
                                                StringList&) {
    return StoreBoundary(kConfigListFailed, [&]() -> ConfigResult {
        WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__,
                 INI_TAG(L"GetSubValueNameList"), L"Not supported, Root Key = %s, Sub Key = %s",
                 RootKeyName(root), subKey.c_str());
        return kConfigWriteFailed;
    });
}

ConfigResult CConfigInfIni::CreateSubKey(int32_t root, const std::wstring& subKey,
                                         const std::wstring& name) {
    return StoreBoundary(kConfigKeyFailed, [&]() -> ConfigResult {
        WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__, INI_TAG(L"CreateSubKey"),
                 L"Not supported, Root Key = %s, Sub Key = %s, Key To Create = %s",
                 RootKeyName(root), subKey.c_str(), name.c_str());
        return kConfigWriteFailed;
    });
}

ConfigResult CConfigInfIni::RemoveSubKey(int32_t root, const std::wstring& subKey,
                                         const std::wstring& name) {
    return StoreBoundary(kConfigKeyFailed, [&]() -> ConfigResult {
        WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__, INI_TAG(L"RemoveSubKey"),
                 L"Root Key = %s, Sub Key = %s, Keys To Remove = %s", RootKeyName(root),
                 subKey.c_str(), name.c_str());
        // Only this one section; sections of deeper keys merely begin with its name.
        const std::wstring section = IniSectionName(root, subKey) + L"\\" + name;
        return ::WritePrivateProfileStringW(section.c_str(), nullptr, nullptr, path_.c_str())
                   ? kConfigOk
                   : kConfigKeyFailed;
    });
}

ConfigResult CConfigInfIni::RemoveValue(int32_t root, const std::wstring& subKey,
                                        const std::wstring& valueName) {
    return StoreBoundary(kConfigKeyFailed, [&]() -> ConfigResult {
        WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__, INI_TAG(L"RemoveValue"),
                 L"Root Key = %s, Sub Key = %s, Values To Remove = %s", RootKeyName(root),
                 subKey.c_str(), valueName.c_str());
        return ::WritePrivateProfileStringW(IniSectionName(root, subKey).c_str(), valueName.c_str(),
                                            nullptr, path_.c_str())
                   ? kConfigOk
                   : kConfigKeyFailed;
    });
}

ConfigResult CConfigInfIni::SetIntValue(int32_t root, const std::wstring& subKey,
                                        const std::wstring& valueName, int32_t value) {
    return StoreBoundary(kConfigWriteFailed, [&]() -> ConfigResult {
        WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__, INI_TAG(L"SetIntValue"),
                 L"Root Key = %s, Sub Key = %s, Values Name = %s, Value = %d", RootKeyName(root),
                 subKey.c_str(), valueName.c_str(), value);
        return WriteText(path_, IniSectionName(root, subKey), valueName,
                         CConfigInfIntData(value).ToString());
    });
}

ConfigResult CConfigInfIni::GetIntValue(int32_t root, const std::wstring& subKey,
                                        const std::wstring& valueName, int32_t& value) {
    return StoreBoundary(kConfigValueMissing, [&]() -> ConfigResult {
        std::unique_ptr<CConfigInfData> data;
        ConfigResult r = ReadData(path_, IniSectionName(root, subKey), valueName, data);
        if (r == kConfigOk) {
            if (data->GetDataType() == kConfigInfInt)
                value = static_cast<const CConfigInfIntData&>(*data).GetValue();
            else
                r = kConfigValueMissing;  // stored as another type
        }
        WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__, INI_TAG(L"GetIntValue"),
                 L"Root Key = %s, Sub Key = %s, Values Name = %s, Value = %d, Error Code = %d",
                 RootKeyName(root), subKey.c_str(), valueName.c_str(), value, static_cast<int>(r));
        return r;
    });
}

ConfigResult CConfigInfIni::SetStringValue(int32_t root, const std::wstring& subKey,
                                           const std::wstring& valueName,
                                           const std::wstring& value) {
    return StoreBoundary(kConfigWriteFailed, [&]() -> ConfigResult {
        WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__,
                 INI_TAG(L"SetStringValue"),
                 L"Root Key = %s, Sub Key = %s, Values Name = %s, Value = %s", RootKeyName(root),
                 subKey.c_str(), valueName.c_str(), value.c_str());
        return WriteText(path_, IniSectionName(root, subKey), valueName,
                         CConfigInfStringData(value).ToString());
    });
}

ConfigResult CConfigInfIni::GetStringValue(int32_t root, const std::wstring& subKey,
                                           const std::wstring& valueName, std::wstring& value) {
    return StoreBoundary(kConfigValueMissing, [&]() -> ConfigResult {
        std::unique_ptr<CConfigInfData> data;
        ConfigResult r = ReadData(path_, IniSectionName(root, subKey), valueName, data);
        if (r == kConfigOk) {
            if (data->GetDataType() == kConfigInfString)
                value = static_cast<const CConfigInfStringData&>(*data).GetValue();
            else
                r = kConfigValueMissing;
        }
        WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__,
                 INI_TAG(L"GetStringValue"),
                 L"Root Key = %s, Sub Key = %s, Values Name = %s, Value = %s, Error Code = %d",
                 RootKeyName(root), subKey.c_str(), valueName.c_str(), value.c_str(),
                 static_cast<int>(r));
        return r;
    });
}

ConfigResult CConfigInfIni::SetBinaryValue(int32_t root, const std::wstring& subKey,
                                           const std::wstring& valueName, const ByteList& value) {
    return StoreBoundary(kConfigWriteFailed, [&]() -> ConfigResult {
        WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__,
                 INI_TAG(L"SetBinaryValue"), L"Root Key = %s, Sub Key = %s, Values Name = %s",
                 RootKeyName(root), subKey.c_str(), valueName.c_str());
        if (value.empty()) {
            WriteLog(
                logging::kVESKAccess, logging::kErrorWord, 0, __LINE__, INI_TAG(L"SetBinaryValue"),
                L"The value string list is empty, Root Key = %s, Sub Key = %s, Value Name = %s",
                RootKeyName(root), subKey.c_str(), valueName.c_str());
            return kConfigEmptyData;
        }
        return WriteText(path_, IniSectionName(root, subKey), valueName,
                         CConfigInfBinaryData(value).ToString());
    });
}

ConfigResult CConfigInfIni::GetBinaryValue(int32_t root, const std::wstring& subKey,
                                           const std::wstring& valueName, ByteList& value) {
    return StoreBoundary(kConfigValueMissing, [&]() -> ConfigResult {
        std::unique_ptr<CConfigInfData> data;
        ConfigResult r = ReadData(path_, IniSectionName(root, subKey), valueName, data);
        if (r == kConfigOk) {
            if (data->GetDataType() == kConfigInfBinary)
                value = static_cast<const CConfigInfBinaryData&>(*data).GetValue();
            else
                r = kConfigValueMissing;
        }
        WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__,
                 INI_TAG(L"GetBinaryValue"),
                 L"Root Key = %s, Sub Key = %s, Values Name = %s, Error Code = %d",
                 RootKeyName(root), subKey.c_str(), valueName.c_str(), static_cast<int>(r));
        return r;
    });
}

ConfigResult CConfigInfIni::SetMultiStringValue(int32_t root, const std::wstring& subKey,
                                                const std::wstring& valueName,
                                                const StringList& value) {
    return StoreBoundary(kConfigWriteFailed, [&]() -> ConfigResult {
        WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__,
                 INI_TAG(L"SetMultiStringValue"), L"Root Key = %s, Sub Key = %s, Values Name = %s",
                 RootKeyName(root), subKey.c_str(), valueName.c_str());
        if (value.empty()) {
            WriteLog(
                logging::kVESKAccess, logging::kErrorWord, 0, __LINE__,
                INI_TAG(L"SetMultiStringValue"),
                L"The value string list is empty, Root Key = %s, Sub Key = %s, Value Name = %s",
                RootKeyName(root), subKey.c_str(), valueName.c_str());
            return kConfigEmptyData;
        }
        return WriteText(path_, IniSectionName(root, subKey), valueName,
                         CConfigInfMultiStringData(value).ToString());
    });
}

ConfigResult CConfigInfIni::GetMultiStringValue(int32_t root, const std::wstring& subKey,
                                                const std::wstring& valueName, StringList& value) {
    return StoreBoundary(kConfigValueMissing, [&]() -> ConfigResult {
        std::unique_ptr<CConfigInfData> data;
        ConfigResult r = ReadData(path_, IniSectionName(root, subKey), valueName, data);
        if (r == kConfigOk) {
            if (data->GetDataType() == kConfigInfMultiString)
                value = static_cast<const CConfigInfMultiStringData&>(*data).GetValue();
            else
                r = kConfigValueMissing;
        }
        WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__,
                 INI_TAG(L"GetMultiStringValue"),
                 L"Root Key = %s, Sub Key = %s, Values Name = %s, Error Code = %d",
                 RootKeyName(root), subKey.c_str(), valueName.c_str(), static_cast<int>(r));
        return r;
    });
}

}  // namespace Device::Config
