#pragma once
// The facade of the configuration requests: each operation is one exchange with
// the vault service through the process-wide pipe client (not owned), and
// returns the reply's leading result: 0 success (for the existence query: the
// key exists), -1 no reply or no readable result, anything else the service's
// own code.
#include <cstdint>
#include <string>
#include <vector>

class CNamedPipeClient;
class CVESKBinaryData;

class CUtilsAPI {
  public:
    using StringList = std::vector<std::wstring>;

    explicit CUtilsAPI(CNamedPipeClient* client) noexcept : m_pipeClient(client) {}
    CUtilsAPI(const CUtilsAPI&) = delete;
    CUtilsAPI& operator=(const CUtilsAPI&) = delete;
    virtual ~CUtilsAPI() = default;
    CNamedPipeClient* GetPipeClient() const noexcept { return m_pipeClient; }

    int32_t ConfigIsSubKeyExisted(int32_t rootKey, const std::wstring& subKey, int32_t flag);
    int32_t ConfigDeleteValue(int32_t rootKey, const std::wstring& subKey,
                              const std::wstring& valueName, int32_t flag);
    int32_t ConfigDeleteKey(int32_t rootKey, const std::wstring& subKey,
                            const std::wstring& keyToRemove, int32_t flag);
    // The three list reads append to `list`. A reply too short for its list
    // raises the stream's read error out of them (the forwarding functions
    // catch it).
    int32_t ConfigGetSubKeyList(int32_t rootKey, const std::wstring& subKey, StringList& list,
                                int32_t flag);
    int32_t ConfigGetSubValueNameList(int32_t rootKey, const std::wstring& subKey, StringList& list,
                                      int32_t flag);
    int32_t ConfigCreateSubKey(int32_t rootKey, const std::wstring& subKey,
                               const std::wstring& keyToCreate, int32_t flag);
    int32_t ConfigSetValue(int32_t rootKey, const std::wstring& subKey,
                           const std::wstring& valueName, const CVESKBinaryData& value,
                           int32_t flag);
    int32_t ConfigGetValue(int32_t rootKey, const std::wstring& subKey,
                           const std::wstring& valueName, CVESKBinaryData& value, int32_t flag);
    int32_t ConfigSetIntValue(int32_t rootKey, const std::wstring& subKey,
                              const std::wstring& valueName, int32_t value, int32_t flag);
    int32_t ConfigGetIntValue(int32_t rootKey, const std::wstring& subKey,
                              const std::wstring& valueName, int32_t& value, int32_t flag);
    int32_t ConfigSetStringValue(int32_t rootKey, const std::wstring& subKey,
                                 const std::wstring& valueName, const std::wstring& value,
                                 int32_t flag);
    int32_t ConfigGetStringValue(int32_t rootKey, const std::wstring& subKey,
                                 const std::wstring& valueName, std::wstring& value, int32_t flag);
    int32_t ConfigSetMultiStringValue(int32_t rootKey, const std::wstring& subKey,
                                      const std::wstring& valueName, const StringList& value,
                                      int32_t flag);
    int32_t ConfigGetMultiStringValue(int32_t rootKey, const std::wstring& subKey,
                                      const std::wstring& valueName, StringList& value,
                                      int32_t flag);

  private:
    CNamedPipeClient* m_pipeClient;
};

// Forwarding functions: the same operations on the process-wide CUtilsAPI.
// The list reads return -1 (and leave the list as it was) when the reply is
// too short for its list, so the read error never reaches their callers.
int32_t ConfigIsSubKeyExisted(int32_t rootKey, const std::wstring& subKey, int32_t flag);
int32_t ConfigDeleteValue(int32_t rootKey, const std::wstring& subKey,
                          const std::wstring& valueName, int32_t flag);
int32_t ConfigDeleteKey(int32_t rootKey, const std::wstring& subKey,
                        const std::wstring& keyToRemove, int32_t flag);
int32_t ConfigGetSubKeyList(int32_t rootKey, const std::wstring& subKey,
                            std::vector<std::wstring>& list, int32_t flag);
int32_t ConfigGetSubValueNameList(int32_t rootKey, const std::wstring& subKey,
                                  std::vector<std::wstring>& list, int32_t flag);
int32_t ConfigCreateSubKey(int32_t rootKey, const std::wstring& subKey,
                           const std::wstring& keyToCreate, int32_t flag);
int32_t ConfigSetValue(int32_t rootKey, const std::wstring& subKey, const std::wstring& valueName,
                       const CVESKBinaryData& value, int32_t flag);
int32_t ConfigGetValue(int32_t rootKey, const std::wstring& subKey, const std::wstring& valueName,
                       CVESKBinaryData& value, int32_t flag);
int32_t ConfigSetIntValue(int32_t rootKey, const std::wstring& subKey,
                          const std::wstring& valueName, int32_t value, int32_t flag);
int32_t ConfigGetIntValue(int32_t rootKey, const std::wstring& subKey,
                          const std::wstring& valueName, int32_t& value, int32_t flag);
int32_t ConfigSetStringValue(int32_t rootKey, const std::wstring& subKey,
                             const std::wstring& valueName, const std::wstring& value,
                             int32_t flag);
int32_t ConfigGetStringValue(int32_t rootKey, const std::wstring& subKey,
                             const std::wstring& valueName, std::wstring& value, int32_t flag);
int32_t ConfigSetMultiStringValue(int32_t rootKey, const std::wstring& subKey,
                                  const std::wstring& valueName,
                                  const std::vector<std::wstring>& value, int32_t flag);
int32_t ConfigGetMultiStringValue(int32_t rootKey, const std::wstring& subKey,
                                  const std::wstring& valueName, std::vector<std::wstring>& value,
                                  int32_t flag);
