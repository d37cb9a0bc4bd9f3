#pragma once
// The store that keeps values in one INI file below the installation directory,
// each as its typed text form. It reads, writes and removes values and removes
// keys; it cannot list or create keys. Value reads and writes of every process
// of the session are serialised by one named mutex.
#include "core/config_inf.h"

#include <string>

namespace Device::Config {

class CConfigInfIni : public CConfigInfStore {
  public:
    // The file is installDirectory (ending in a backslash) + "Data\ConfigData.ini".
    explicit CConfigInfIni(const std::wstring& installDirectory);

    const std::wstring& FilePath() const noexcept { return path_; }

    int32_t GetConfigInfType() override { return kStoreIni; }
    bool IsSubKeyExisted(int32_t root, const std::wstring& subKey) override;
    ConfigResult GetSubKeyList(int32_t root, const std::wstring& subKey,
                               StringList& names) override;
    ConfigResult GetSubValueNameList(int32_t root, const std::wstring& subKey,
                                     StringList& names) override;
    ConfigResult CreateSubKey(int32_t root, const std::wstring& subKey,
                              const std::wstring& name) override;
    ConfigResult RemoveSubKey(int32_t root, const std::wstring& subKey,
                              const std::wstring& name) override;
    ConfigResult RemoveValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName) override;
    ConfigResult SetIntValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName, int32_t value) override;
    ConfigResult GetIntValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName, int32_t& value) override;
    ConfigResult SetStringValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, const std::wstring& value) override;
    ConfigResult GetStringValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, std::wstring& value) override;
    ConfigResult SetBinaryValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, const ByteList& value) override;
    ConfigResult GetBinaryValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, ByteList& value) override;
    ConfigResult SetMultiStringValue(int32_t root, const std::wstring& subKey,
                                     const std::wstring& valueName,
                                     const StringList& value) override;
    ConfigResult GetMultiStringValue(int32_t root, const std::wstring& subKey,
                                     const std::wstring& valueName, StringList& value) override;

  private:
    std::wstring path_;
};

// The section a value lives in: root name, a backslash, the sub key path as passed.
std::wstring IniSectionName(int32_t root, const std::wstring& subKey);

// Name of the mutex that serialises the file's value reads and writes.
inline constexpr wchar_t kIniMutexName[] = L"Config_{A5616FA8-AF36-49be-A7B7-B98A6869DCE1}";
// How long an operation waits for that mutex before it fails with its error
// result (0x22001002 for writes, 0x22001005 for reads).
inline constexpr uint32_t kIniMutexWaitMs = 5000;

}  // namespace Device::Config
