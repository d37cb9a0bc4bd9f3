#pragma once
// In-memory stand-ins for the vault service's stores, for the fuzz targets:
// a store of kind 1 or 2 that keeps its tree and journal in memory (the
// service's own keeps the journal in a file; the rules are the same), and a
// machine-wide store that only checks and counts what reaches it.
#include "core/config_inf.h"
#include "core/names.h"
#include "fuzz_support.h"
#include "vault/journal_format.h"
#include "vault/tree_store.h"

#include <string>
#include <vector>

namespace fuzz {

using namespace Device::Config;
using veskaccess::VaultTree;

inline constexpr wchar_t kConfigRoot[] = L"SOFTWARE\\Halvern\\Pellmark";

// The configuration root or a key below it, spelled without empty components.
inline bool InsideRoot(const std::wstring& path, const std::wstring& configRoot = kConfigRoot) {
    if (path.empty() || path.front() == L'\\' || path.back() == L'\\' ||
        path.find(L"\\\\") != std::wstring::npos)
        return false;
    const std::wstring root = zozad::FoldedName(configRoot);
    const std::wstring p = zozad::FoldedName(path);
    return p == root || (p.size() > root.size() && p.compare(0, root.size(), root) == 0 &&
                         p[root.size()] == L'\\');
}

class MemoryVaultStore final : public veskaccess::CVaultTreeStore {
  public:
    explicit MemoryVaultStore(int32_t kind)
        : CVaultTreeStore(kind), journal_(veskaccess::JournalHeader()) {}

    const VaultTree& Tree() const { return tree_; }
    const std::vector<uint8_t>& Journal() const { return journal_; }

  private:
    ConfigResult ReadTree(TreeRead read) override { return read(tree_); }
    ConfigResult ChangeTree(TreeDecision decide) override {
        const veskaccess::VaultChange c = decide(tree_);
        if (!c.append) return c.answer;
        veskaccess::AppendRecord(c.record, journal_);
        tree_.Apply(c.record);
        return kConfigOk;
    }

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
        FUZZ_CHECK(InsideRoot(k + L"\\" + n, configRoot));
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

    // The configuration root the service under test was given.
    std::wstring configRoot = kConfigRoot;

  private:
    bool Seen(int32_t root, const std::wstring& key) {
        ++calls;
        FUZZ_CHECK(root == HKEY_LOCAL_MACHINE_ROOT);
        FUZZ_CHECK(InsideRoot(key, configRoot));
        return true;
    }
};

}  // namespace fuzz
