#pragma once
// In-memory stand-ins for the vault service's stores, for the fuzz targets:
// a store of kind 1 or 2 that keeps its tree and journal in memory (the
// service's own keeps the journal in a file; the rules are the same), and a
// machine-wide store that only checks and counts what reaches it.
#include "core/config_inf.h"
#include "core/names.h"
#include "fuzz_support.h"
#include "vault_tree.h"

#include <string>
#include <vector>

namespace fuzz {

using namespace Device::Config;
using veskaccess::VaultTree;
using veskaccess::VaultValue;

inline constexpr wchar_t kConfigRoot[] = L"SOFTWARE\\Halvern\\Pellmark";

// The configuration root or a key below it, spelled without empty components.
inline bool InsideRoot(const std::wstring& path) {
    if (path.empty() || path.front() == L'\\' || path.back() == L'\\' ||
        path.find(L"\\\\") != std::wstring::npos)
        return false;
    const std::wstring root = zozad::FoldedName(kConfigRoot);
    const std::wstring p = zozad::FoldedName(path);
    return p == root || (p.size() > root.size() && p.compare(0, root.size(), root) == 0 &&
                         p[root.size()] == L'\\');
}

class MemoryVaultStore final : public CConfigInfStore {
  public:
    explicit MemoryVaultStore(int32_t kind) : kind_(kind), journal_(veskaccess::JournalHeader()) {}

    const VaultTree& Tree() const { return tree_; }
    const std::vector<uint8_t>& Journal() const { return journal_; }

    int32_t GetConfigInfType() override { return kind_; }
    bool IsSubKeyExisted(int32_t root, const std::wstring& subKey) override {
        return tree_.KeyExists(root, subKey);
    }
    ConfigResult GetSubKeyList(int32_t root, const std::wstring& subKey,
                               StringList& names) override {
        return veskaccess::ListSubKeys(tree_, root, subKey, names);
    }
    ConfigResult GetSubValueNameList(int32_t root, const std::wstring& subKey,
                                     StringList& names) override {
        return veskaccess::ListValueNames(tree_, root, subKey, names);
    }
    ConfigResult CreateSubKey(int32_t root, const std::wstring& subKey,
                              const std::wstring& name) override {
        return Commit(veskaccess::CreateKeyChange(tree_, root, subKey, name));
    }
    ConfigResult RemoveSubKey(int32_t root, const std::wstring& subKey,
                              const std::wstring& name) override {
        return Commit(veskaccess::RemoveKeyChange(tree_, root, subKey, name));
    }
    ConfigResult RemoveValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName) override {
        return Commit(veskaccess::RemoveValueChange(tree_, root, subKey, valueName));
    }
    ConfigResult SetIntValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName, int32_t value) override {
        VaultValue v;
        v.type = VaultValue::kInt;
        v.number = value;
        return Set(root, subKey, valueName, std::move(v));
    }
    ConfigResult GetIntValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName, int32_t& value) override {
        const VaultValue* v = Find(root, subKey, valueName, VaultValue::kInt);
        if (!v) return kConfigValueMissing;
        value = v->number;
        return kConfigOk;
    }
    ConfigResult SetStringValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, const std::wstring& value) override {
        VaultValue v;
        v.type = VaultValue::kString;
        v.text = value;
        return Set(root, subKey, valueName, std::move(v));
    }
    ConfigResult GetStringValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, std::wstring& value) override {
        const VaultValue* v = Find(root, subKey, valueName, VaultValue::kString);
        if (!v) return kConfigValueMissing;
        value = v->text;
        return kConfigOk;
    }
    ConfigResult SetBinaryValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, const ByteList& value) override {
        VaultValue v;
        v.type = VaultValue::kBinary;
        v.bytes = value;
        return Set(root, subKey, valueName, std::move(v));
    }
    ConfigResult GetBinaryValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, ByteList& value) override {
        const VaultValue* v = Find(root, subKey, valueName, VaultValue::kBinary);
        if (!v) return kConfigValueMissing;
        value = v->bytes;
        return kConfigOk;
    }
    ConfigResult SetMultiStringValue(int32_t root, const std::wstring& subKey,
                                     const std::wstring& valueName,
                                     const StringList& value) override {
        VaultValue v;
        v.type = VaultValue::kMultiString;
        v.list = value;
        return Set(root, subKey, valueName, std::move(v));
    }
    ConfigResult GetMultiStringValue(int32_t root, const std::wstring& subKey,
                                     const std::wstring& valueName, StringList& value) override {
        const VaultValue* v = Find(root, subKey, valueName, VaultValue::kMultiString);
        if (!v) return kConfigValueMissing;
        value = v->list;
        return kConfigOk;
    }

  private:
    ConfigResult Commit(const veskaccess::VaultChange& c) {
        if (!c.append) return c.answer;
        veskaccess::AppendRecord(c.record, journal_);
        tree_.Apply(c.record);
        return kConfigOk;
    }
    ConfigResult Set(int32_t root, const std::wstring& subKey, const std::wstring& name,
                     VaultValue value) {
        return Commit(veskaccess::SetValueChange(root, subKey, name, std::move(value)));
    }
    const VaultValue* Find(int32_t root, const std::wstring& subKey, const std::wstring& name,
                           VaultValue::Type type) const {
        return veskaccess::FindTypedValue(tree_, root, subKey, name, type);
    }

    int32_t kind_;
    VaultTree tree_;
    std::vector<uint8_t> journal_;
};

// The machine-wide registry as the service would reach it: every call must
// name HKLM and a key at or below the configuration root.
class CheckedMachineStore final : public CConfigInfStore {
  public:
    int calls = 0;

    int32_t GetConfigInfType() override { return kStoreRegistry; }
    bool IsSubKeyExisted(int32_t root, const std::wstring& k) override { return Seen(root, k); }
    ConfigResult GetSubKeyList(int32_t root, const std::wstring& k, StringList& names) override {
        Seen(root, k);
        names = {L"Sub"};
        return kConfigOk;
    }
    ConfigResult GetSubValueNameList(int32_t root, const std::wstring& k,
                                     StringList& names) override {
        Seen(root, k);
        names = {L"Value"};
        return kConfigOk;
    }
    ConfigResult CreateSubKey(int32_t root, const std::wstring& k, const std::wstring& n) override {
        Seen(root, k);
        (void)n;  // created below a key inside the root, so inside it too
        return kConfigOk;
    }
    ConfigResult RemoveSubKey(int32_t root, const std::wstring& k, const std::wstring& n) override {
        Seen(root, k);
        // The key removed is the one named, and it lies below the root too.
        FUZZ_CHECK(InsideRoot(k + L"\\" + n));
        return kConfigOk;
    }
    ConfigResult RemoveValue(int32_t root, const std::wstring& k, const std::wstring&) override {
        Seen(root, k);
        return kConfigOk;
    }
    ConfigResult SetIntValue(int32_t root, const std::wstring& k, const std::wstring&,
                             int32_t) override {
        Seen(root, k);
        return kConfigOk;
    }
    ConfigResult GetIntValue(int32_t root, const std::wstring& k, const std::wstring&,
                             int32_t& v) override {
        Seen(root, k);
        v = 7;
        return kConfigOk;
    }
    ConfigResult SetStringValue(int32_t root, const std::wstring& k, const std::wstring&,
                                const std::wstring&) override {
        Seen(root, k);
        return kConfigOk;
    }
    ConfigResult GetStringValue(int32_t root, const std::wstring& k, const std::wstring&,
                                std::wstring& v) override {
        Seen(root, k);
        v = L"machine";
        return kConfigOk;
    }
    ConfigResult SetBinaryValue(int32_t root, const std::wstring& k, const std::wstring&,
                                const ByteList&) override {
        Seen(root, k);
        return kConfigOk;
    }
    ConfigResult GetBinaryValue(int32_t root, const std::wstring& k, const std::wstring&,
                                ByteList& v) override {
        Seen(root, k);
        v = {1, 2, 3};
        return kConfigOk;
    }
    ConfigResult SetMultiStringValue(int32_t root, const std::wstring& k, const std::wstring&,
                                     const StringList&) override {
        Seen(root, k);
        return kConfigOk;
    }
    ConfigResult GetMultiStringValue(int32_t root, const std::wstring& k, const std::wstring&,
                                     StringList& v) override {
        Seen(root, k);
        v = {L"a", L"b"};
        return kConfigOk;
    }

  private:
    bool Seen(int32_t root, const std::wstring& key) {
        ++calls;
        FUZZ_CHECK(root == HKEY_LOCAL_MACHINE_ROOT);
        FUZZ_CHECK(InsideRoot(key));
        return true;
    }
};

}  // namespace fuzz
