#pragma once
// A configuration store that the service keeps itself (kinds 1 and 2).
// Every change is appended to the store's journal file before it is
// acknowledged, so a change reported with 0 survives a restart of the service.
// At open the journal is replayed and rewritten compactly; it is compacted
// again while running once it holds far more records than live entries.
#include "core/config_inf.h"
#include "platform/unique_resource.h"
#include "vault_tree.h"

#include <mutex>
#include <string>

namespace veskaccess {

class CVaultStore final : public Device::Config::CConfigInfStore {
  public:
    using ConfigResult = Device::Config::ConfigResult;

    CVaultStore(int32_t kind, std::wstring journalPath);
    // Loads the journal (creating it when absent). A file that is not a journal
    // is set aside as <path>.corrupt and the store starts empty. False when the
    // journal cannot be written at all.
    bool Open();

    int32_t GetConfigInfType() override { return kind_; }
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
    // Appends the record to the journal, then applies it. Caller holds the lock.
    bool CommitLocked(const VaultRecord& record);
    bool RewriteLocked();
    ConfigResult SetValue(int32_t root, const std::wstring& subKey, const std::wstring& name,
                          VaultValue value);
    const VaultValue* FindLocked(int32_t root, const std::wstring& subKey, const std::wstring& name,
                                 VaultValue::Type type) const;

    const int32_t kind_;
    const std::wstring path_;
    std::mutex mutex_;
    VaultTree tree_;
    platform::UniqueFile journal_;
    size_t recordsSinceRewrite_ = 0;
};

}  // namespace veskaccess
