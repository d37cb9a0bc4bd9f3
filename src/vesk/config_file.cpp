/*
 * Forwards each store operation to the matching Config* call with kind_ as the store kind, logs
 * the arguments beside the raw result code, and casts that code to ConfigResult unchanged. Each
 * call runs inside StoreBoundary, which is handed a per-group ConfigResult: kConfigListFailed for
 * list reads, kConfigKeyFailed for key creation and key or value removal, kConfigWriteFailed for
 * writes, and kConfigValueMissing for value reads. Value reads copy into the caller's output only
 * on a 0 result, while the two list reads append directly. Nothing is cached, so every call is a
 * fresh request to the service.
 */
#include "vesk/config_file.h"

#include "core/vesk_data_stream.h"
#include "core/write_log.h"
#include "vesk/utils_api.h"

namespace Device::Config {
namespace {

// Every line here goes to this log channel, at kLevelResult except the multi-string pair, which
// logs at kLevelTrace.
constexpr int32_t kLog = logging::kVESKAccess;

// An operation's log tag as one literal: no string is built for each call,
// whether or not its line passes the log filter.
#define FILE_STORE_TAG(operation) L"Device::Config::CConfigInfFile::" operation

// Puts a ';' after every name for one log field: {"a","b"} gives "a;b;", and an empty list gives
// an empty string.
std::wstring JoinNames(const StringList& names) {
    std::wstring joined;
    for (const auto& n : names) joined += n + L";";
    return joined;
}

// A plain cast, so the service's code reaches the caller unmapped, including the -1 that a list
// read returns when its reply runs short.
ConfigResult AsResult(int32_t result) {
    return static_cast<ConfigResult>(result);
}

}  // namespace

bool CConfigInfFile::IsSubKeyExisted(int32_t root, const std::wstring& subKey) {
    // True only when the request answers 0, so any other code, such as -1, reads as absent; false
    // is the answer StoreBoundary is handed for this check.
    return StoreBoundary(false,
                         [&]() -> bool { return ConfigIsSubKeyExisted(root, subKey, kind_) == 0; });
}

// The two list reads fill the caller's list directly, so its earlier
// contents stay in front of the names received.
ConfigResult CConfigInfFile::GetSubKeyList(int32_t root, const std::wstring& subKey,
                                           StringList& names) {
    return StoreBoundary(kConfigListFailed, [&]() -> ConfigResult {
        const int32_t result = ConfigGetSubKeyList(root, subKey, names, kind_);
        // JoinNames covers the whole list, so names the caller already held are logged together
        // with the ones just received.
        WriteLog(kLog, logging::kLevelResult, 0, __LINE__, FILE_STORE_TAG(L"GetSubKeyList"),
                 L"Root Key = %s, Sub Key = %s, Sub Key List = %s, Get Result = %d",
                 RootKeyName(root), subKey.c_str(), JoinNames(names).c_str(), result);
        return AsResult(result);
    });
}

ConfigResult CConfigInfFile::GetSubValueNameList(int32_t root, const std::wstring& subKey,
                                                 StringList& names) {
    // Same path as GetSubKeyList but for value names; a reply too short for its list returns -1
    // and leaves names as it was.
    return StoreBoundary(kConfigListFailed, [&]() -> ConfigResult {
        const int32_t result = ConfigGetSubValueNameList(root, subKey, names, kind_);
        WriteLog(kLog, logging::kLevelResult, 0, __LINE__, FILE_STORE_TAG(L"GetSubValueNameList"),
                 L"Root Key = %s, Sub Key = %s, Value Name List = %s, Get Result = %d",
                 RootKeyName(root), subKey.c_str(), JoinNames(names).c_str(), result);
        return AsResult(result);
    });
}

ConfigResult CConfigInfFile::CreateSubKey(int32_t root, const std::wstring& subKey,
                                          const std::wstring& name) {
    // Key creation, key removal and value removal share kConfigKeyFailed as the answer handed to
    // StoreBoundary.
    return StoreBoundary(kConfigKeyFailed, [&]() -> ConfigResult {
        const int32_t result = ConfigCreateSubKey(root, subKey, name, kind_);
        WriteLog(kLog, logging::kLevelResult, 0, __LINE__, FILE_STORE_TAG(L"CreateSubKey"),
                 L"Root Key = %s, Sub Key = %s, Key To Create = %s, Result = %d", RootKeyName(root),
                 subKey.c_str(), name.c_str(), result);
        return AsResult(result);
    });
}

ConfigResult CConfigInfFile::RemoveSubKey(int32_t root, const std::wstring& subKey,
                                          const std::wstring& name) {
    return StoreBoundary(kConfigKeyFailed, [&]() -> ConfigResult {
        const int32_t result = ConfigDeleteKey(root, subKey, name, kind_);
        WriteLog(kLog, logging::kLevelResult, 0, __LINE__, FILE_STORE_TAG(L"RemoveSubKey"),
                 L"Root Key = %s, Sub Key = %s, Key To Remove = %s, Set Result = %d",
                 RootKeyName(root), subKey.c_str(), name.c_str(), result);
        return AsResult(result);
    });
}

ConfigResult CConfigInfFile::RemoveValue(int32_t root, const std::wstring& subKey,
                                         const std::wstring& valueName) {
    return StoreBoundary(kConfigKeyFailed, [&]() -> ConfigResult {
        const int32_t result = ConfigDeleteValue(root, subKey, valueName, kind_);
        WriteLog(kLog, logging::kLevelResult, 0, __LINE__, FILE_STORE_TAG(L"RemoveValue"),
                 L"Root Key = %s, Sub Key = %s, Value To Remove = %s, Result = %d",
                 RootKeyName(root), subKey.c_str(), valueName.c_str(), result);
        return AsResult(result);
    });
}

ConfigResult CConfigInfFile::SetIntValue(int32_t root, const std::wstring& subKey,
                                         const std::wstring& valueName, int32_t value) {
    return StoreBoundary(kConfigWriteFailed, [&]() -> ConfigResult {
        // Writes log only the result code, never the value written.
        const int32_t result = ConfigSetIntValue(root, subKey, valueName, value, kind_);
        WriteLog(kLog, logging::kLevelResult, 0, __LINE__, FILE_STORE_TAG(L"SetIntValue"),
                 L"Root Key = %s, Sub Key = %s, Value Name = %s, Set Result = %d",
                 RootKeyName(root), subKey.c_str(), valueName.c_str(), result);
        return AsResult(result);
    });
}

ConfigResult CConfigInfFile::GetIntValue(int32_t root, const std::wstring& subKey,
                                         const std::wstring& valueName, int32_t& value) {
    return StoreBoundary(kConfigValueMissing, [&]() -> ConfigResult {
        // received starts at 0, so the log line shows 0 on a failed read while value keeps the
        // caller's number; value changes only when the result is 0.
        int32_t received = 0;
        const int32_t result = ConfigGetIntValue(root, subKey, valueName, received, kind_);
        if (result == 0) value = received;
        WriteLog(
            kLog, logging::kLevelResult, 0, __LINE__, FILE_STORE_TAG(L"GetIntValue"),
            L"Root Key = %s, Sub Key = %s, Value Name = %s, Get Result = %d, Returned Value = %d",
            RootKeyName(root), subKey.c_str(), valueName.c_str(), result, received);
        return AsResult(result);
    });
}

ConfigResult CConfigInfFile::SetStringValue(int32_t root, const std::wstring& subKey,
                                            const std::wstring& valueName,
                                            const std::wstring& value) {
    return StoreBoundary(kConfigWriteFailed, [&]() -> ConfigResult {
        const int32_t result = ConfigSetStringValue(root, subKey, valueName, value, kind_);
        WriteLog(kLog, logging::kLevelResult, 0, __LINE__, FILE_STORE_TAG(L"SetStringValue"),
                 L"Root Key = %s, Sub Key = %s, Value Name = %s, Set Result = %d",
                 RootKeyName(root), subKey.c_str(), valueName.c_str(), result);
        return AsResult(result);
    });
}

ConfigResult CConfigInfFile::GetStringValue(int32_t root, const std::wstring& subKey,
                                            const std::wstring& valueName, std::wstring& value) {
    return StoreBoundary(kConfigValueMissing, [&]() -> ConfigResult {
        std::wstring received;
        // The string arrives in a local and is copied out only on 0, so a failed read never clears
        // or shortens the caller's string.
        const int32_t result = ConfigGetStringValue(root, subKey, valueName, received, kind_);
        if (result == 0) value = received;
        WriteLog(
            kLog, logging::kLevelResult, 0, __LINE__, FILE_STORE_TAG(L"GetStringValue"),
            L"Root Key = %s, Sub Key = %s, Value Name = %s, Get Result = %d, Returned Value = %s",
            RootKeyName(root), subKey.c_str(), valueName.c_str(), result, received.c_str());
        return AsResult(result);
    });
}

// An empty byte sequence goes as an empty blob (length 0, no bytes), so the
// service stores an empty binary value.
ConfigResult CConfigInfFile::SetBinaryValue(int32_t root, const std::wstring& subKey,
                                            const std::wstring& valueName, const ByteList& value) {
    return StoreBoundary(kConfigWriteFailed, [&]() -> ConfigResult {
        CVESKBinaryData blob;
        // With no bytes the blob is left unassigned, which is the empty-blob case described above.
        if (!value.empty()) {
            blob.Assign(static_cast<int32_t>(value.size()), value.data());
            // Assign is checked through the length it produced; a mismatch throws std::bad_alloc
            // out of the lambda into StoreBoundary instead of sending a blob shorter than the
            // input.
            if (blob.GetLength() != static_cast<int32_t>(value.size())) throw std::bad_alloc();
        }
        const int32_t result = ConfigSetValue(root, subKey, valueName, blob, kind_);
        WriteLog(kLog, logging::kLevelResult, 0, __LINE__, FILE_STORE_TAG(L"SetBinaryValue"),
                 L"Root Key = %s, Sub Key = %s, Value Name = %s, Set Result = %d",
                 RootKeyName(root), subKey.c_str(), valueName.c_str(), result);
        return AsResult(result);
    });
}

ConfigResult CConfigInfFile::GetBinaryValue(int32_t root, const std::wstring& subKey,
                                            const std::wstring& valueName, ByteList& value) {
    return StoreBoundary(kConfigValueMissing, [&]() -> ConfigResult {
        CVESKBinaryData blob;
        const int32_t result = ConfigGetValue(root, subKey, valueName, blob, kind_);
        if (result == 0) {
            const uint8_t* p = blob.GetData();
            // A null data pointer gives an empty vector without reading through it; otherwise
            // GetLength bytes are copied, replacing the caller's contents.
            value.assign(p, p + (p ? blob.GetLength() : 0));
        }
        // The size logged is value's, so after a failed read it is the size of whatever list the
        // caller passed in.
        WriteLog(kLog, logging::kLevelResult, 0, __LINE__, FILE_STORE_TAG(L"GetBinaryValue"),
                 L"Root Key = %s, Sub Key = %s, Value Name = %s, Get Result = %d, Returned Value "
                 L"Size = %d",
                 RootKeyName(root), subKey.c_str(), valueName.c_str(), result,
                 static_cast<int32_t>(value.size()));
        return AsResult(result);
    });
}

ConfigResult CConfigInfFile::SetMultiStringValue(int32_t root, const std::wstring& subKey,
                                                 const std::wstring& valueName,
                                                 const StringList& value) {
    return StoreBoundary(kConfigWriteFailed, [&]() -> ConfigResult {
        // The whole list goes as one field; only the result is logged, not the entries.
        const int32_t result = ConfigSetMultiStringValue(root, subKey, valueName, value, kind_);
        WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, FILE_STORE_TAG(L"SetMultiStringValue"),
                 L"Root Key = %s, Sub Key = %s, Value Name = %s, Set Result = %d",
                 RootKeyName(root), subKey.c_str(), valueName.c_str(), result);
        return AsResult(result);
    });
}

ConfigResult CConfigInfFile::GetMultiStringValue(int32_t root, const std::wstring& subKey,
                                                 const std::wstring& valueName, StringList& value) {
    return StoreBoundary(kConfigValueMissing, [&]() -> ConfigResult {
        StringList received;
        const int32_t result = ConfigGetMultiStringValue(root, subKey, valueName, received, kind_);
        // received starts empty, so the caller's list is replaced, not extended, and only on 0;
        // this differs from GetSubKeyList and GetSubValueNameList, which append.
        if (result == 0) value = received;
        WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, FILE_STORE_TAG(L"GetMultiStringValue"),
                 L"Root Key = %s, Sub Key = %s, Value Name = %s, Get Result = %d, Returned Value "
                 L"Size = %d",
                 RootKeyName(root), subKey.c_str(), valueName.c_str(), result,
                 static_cast<int32_t>(received.size()));
        return AsResult(result);
    });
}

}  // namespace Device::Config
