/*
 * Implements every CConfigInf operation as a call that stores and reads nothing: it writes one log
 * line and returns kUnreachable converted to ConfigResult. CConfigInfRegistry builds one of these
 * as the store for the writes it redirects. Output parameters are left as the caller passed them,
 * and only keys, names and the fixed result reach the log. IsSubKeyExisted alone writes no log
 * line.
 */
#include "config/config_file.h"

#include "log/write_log.h"

namespace Device::Config {
namespace {

// INTERIM: what every request yields while the service cannot be reached.
constexpr int32_t kUnreachable = -1;

// Prefixes the operation with the class's qualified name for the log's function field, e.g.
// "Device::Config::CConfigInfFile::SetIntValue".
std::wstring Tag(const wchar_t* operation) {
    return std::wstring(L"Device::Config::CConfigInfFile::") + operation;
}

// Each name is followed by a semicolon: {"A", "B"} gives "A;B;", and an empty list gives an empty
// string.
std::wstring JoinNames(const StringList& names) {
    std::wstring joined;
    for (const auto& n : names) joined += n + L";";
    return joined;
}

// Every operation that returns a ConfigResult returns this one value, -1 converted to the enum.
ConfigResult Result() { return static_cast<ConfigResult>(kUnreachable); }

}  // namespace

// The comparison is with -1, so the answer is false for every root and key.
bool CConfigInfFile::IsSubKeyExisted(int32_t, const std::wstring&) {
    return kUnreachable == 0;
}

// The list is logged as the caller passed it and left unchanged, since nothing arrives to fill it.
ConfigResult CConfigInfFile::GetSubKeyList(int32_t root, const std::wstring& subKey,
                                           StringList& names) {
    WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__, Tag(L"GetSubKeyList").c_str(),
             L"Root Key = %s, Sub Key = %s, Sub Key List = %s, Get Result = %d", RootKeyName(root),
             subKey.c_str(), JoinNames(names).c_str(), kUnreachable);
    return Result();
}

// As with GetSubKeyList, the caller's list is logged and left as it was.
ConfigResult CConfigInfFile::GetSubValueNameList(int32_t root, const std::wstring& subKey,
                                                 StringList& names) {
    WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__,
             Tag(L"GetSubValueNameList").c_str(),
             L"Root Key = %s, Sub Key = %s, Value Name List = %s, Get Result = %d",
             RootKeyName(root), subKey.c_str(), JoinNames(names).c_str(), kUnreachable);
    return Result();
}

// Nothing is created. The name of the key that would be created only reaches the log.
ConfigResult CConfigInfFile::CreateSubKey(int32_t root, const std::wstring& subKey,
                                          const std::wstring& name) {
    WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__, Tag(L"CreateSubKey").c_str(),
             L"Root Key = %s, Sub Key = %s, Key To Create = %s, Result = %d", RootKeyName(root),
             subKey.c_str(), name.c_str(), kUnreachable);
    return Result();
}

// Nothing is deleted. The key name is only logged, under "Set Result" rather than "Result".
ConfigResult CConfigInfFile::RemoveSubKey(int32_t root, const std::wstring& subKey,
                                          const std::wstring& name) {
    WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__, Tag(L"RemoveSubKey").c_str(),
             L"Root Key = %s, Sub Key = %s, Key To Remove = %s, Set Result = %d",
             RootKeyName(root), subKey.c_str(), name.c_str(), kUnreachable);
    return Result();
}

ConfigResult CConfigInfFile::RemoveValue(int32_t root, const std::wstring& subKey,
                                         const std::wstring& valueName) {
    WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__, Tag(L"RemoveValue").c_str(),
             L"Root Key = %s, Sub Key = %s, Value To Remove = %s, Result = %d", RootKeyName(root),
             subKey.c_str(), valueName.c_str(), kUnreachable);
    return Result();
}

// The value to set is unnamed and never reaches the log. Only where it would go is recorded.
ConfigResult CConfigInfFile::SetIntValue(int32_t root, const std::wstring& subKey,
                                         const std::wstring& valueName, int32_t) {
    WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__, Tag(L"SetIntValue").c_str(),
             L"Root Key = %s, Sub Key = %s, Value Name = %s, Set Result = %d", RootKeyName(root),
             subKey.c_str(), valueName.c_str(), kUnreachable);
    return Result();
}

ConfigResult CConfigInfFile::GetIntValue(int32_t root, const std::wstring& subKey,
                                         const std::wstring& valueName, int32_t&) {
    // A local zero is logged as the returned value. The caller's value parameter is not assigned.
    const int32_t received = 0;  // nothing arrives from an unreachable service
    WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__, Tag(L"GetIntValue").c_str(),
             L"Root Key = %s, Sub Key = %s, Value Name = %s, Get Result = %d, Returned Value = %d",
             RootKeyName(root), subKey.c_str(), valueName.c_str(), kUnreachable, received);
    return Result();
}

ConfigResult CConfigInfFile::SetStringValue(int32_t root, const std::wstring& subKey,
                                            const std::wstring& valueName, const std::wstring&) {
    WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__,
             Tag(L"SetStringValue").c_str(),
             L"Root Key = %s, Sub Key = %s, Value Name = %s, Set Result = %d", RootKeyName(root),
             subKey.c_str(), valueName.c_str(), kUnreachable);
    return Result();
}

ConfigResult CConfigInfFile::GetStringValue(int32_t root, const std::wstring& subKey,
                                            const std::wstring& valueName, std::wstring&) {
    // An empty string literal fills the log's returned-value field. The caller's string is
    // untouched.
    WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__,
             Tag(L"GetStringValue").c_str(),
             L"Root Key = %s, Sub Key = %s, Value Name = %s, Get Result = %d, Returned Value = %s",
             RootKeyName(root), subKey.c_str(), valueName.c_str(), kUnreachable, L"");
    return Result();
}

ConfigResult CConfigInfFile::SetBinaryValue(int32_t root, const std::wstring& subKey,
                                            const std::wstring& valueName, const ByteList&) {
    WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__,
             Tag(L"SetBinaryValue").c_str(),
             L"Root Key = %s, Sub Key = %s, Value Name = %s, Set Result = %d", RootKeyName(root),
             subKey.c_str(), valueName.c_str(), kUnreachable);
    return Result();
}

// The size logged is that of the caller's own list, which is not changed.
ConfigResult CConfigInfFile::GetBinaryValue(int32_t root, const std::wstring& subKey,
                                            const std::wstring& valueName, ByteList& value) {
    WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__,
             Tag(L"GetBinaryValue").c_str(),
             L"Root Key = %s, Sub Key = %s, Value Name = %s, Get Result = %d, Returned Value "
             L"Size = %d",
             RootKeyName(root), subKey.c_str(), valueName.c_str(), kUnreachable,
             static_cast<int>(value.size()));
    return Result();
}

ConfigResult CConfigInfFile::SetMultiStringValue(int32_t root, const std::wstring& subKey,
                                                 const std::wstring& valueName,
                                                 const StringList&) {
    // Logged at the trace level rather than the result level the other operations use, as is its
    // Get counterpart.
    WriteLog(logging::kVESKAccess, logging::kLevelTrace, 0, __LINE__,
             Tag(L"SetMultiStringValue").c_str(),
             L"Root Key = %s, Sub Key = %s, Value Name = %s, Set Result = %d", RootKeyName(root),
             subKey.c_str(), valueName.c_str(), kUnreachable);
    return Result();
}

ConfigResult CConfigInfFile::GetMultiStringValue(int32_t root, const std::wstring& subKey,
                                                 const std::wstring& valueName, StringList&) {
    // The logged size is a literal 0, whatever the caller's list holds.
    WriteLog(logging::kVESKAccess, logging::kLevelTrace, 0, __LINE__,
             Tag(L"GetMultiStringValue").c_str(),
             L"Root Key = %s, Sub Key = %s, Value Name = %s, Get Result = %d, Returned Value "
             L"Size = %d",
             RootKeyName(root), subKey.c_str(), valueName.c_str(), kUnreachable, 0);
    return Result();
}

}  // namespace Device::Config
