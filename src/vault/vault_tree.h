#pragma once
// The vault's configuration stores keep a key tree in memory and every change
// as a record (its byte form is in journal_format.h). Plain C++.
#include "core/config_inf.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veskaccess {

using Device::Config::ByteList;
using Device::Config::StringList;

struct VaultValue {
    enum Type : uint8_t { kInt = 1, kString = 2, kBinary = 3, kMultiString = 4 };
    Type type = kInt;
    int32_t number = 0;
    std::wstring text;
    ByteList bytes;
    StringList list;
};

// One change. Paths are full key paths below the root; names are value names.
struct VaultRecord {
    enum Op : uint8_t { kCreateKey = 1, kRemoveKey = 2, kSetValue = 3, kRemoveValue = 4 };
    Op op = kCreateKey;
    int32_t root = 0;
    std::wstring path;
    std::wstring name;
    VaultValue value;
};

// Keys and value names compare without regard to case, as in the registry;
// the spelling of the first write is kept for listing. Empty path components
// are ignored, so "A\\B\" names the key A\B.
class VaultTree {
  public:
    VaultTree();
    ~VaultTree();
    VaultTree(VaultTree&&) noexcept;
    VaultTree& operator=(VaultTree&&) noexcept;

    bool KeyExists(int32_t root, const std::wstring& path) const;
    // False when the key does not exist; names are appended otherwise.
    bool ListSubKeys(int32_t root, const std::wstring& path, StringList& names) const;
    bool ListValueNames(int32_t root, const std::wstring& path, StringList& names) const;
    const VaultValue* FindValue(int32_t root, const std::wstring& path,
                                const std::wstring& name) const;

    // Applies a change; false when it changed nothing (removing what is absent).
    bool Apply(const VaultRecord& record);
    // The records that rebuild this tree from nothing.
    std::vector<VaultRecord> Snapshot() const;
    // Keys plus values, for deciding when a journal is worth compacting.
    size_t EntryCount() const { return entries_; }
    // What the entries weigh against a store's quota: every key and value
    // counts kEntryOverheadBytes plus the bytes of its name and data.
    uint64_t UsageBytes() const { return usage_; }
    // How much applying `record` would add to UsageBytes() (0 when it frees).
    uint64_t GrowthOf(const VaultRecord& record) const;
    // The part of UsageBytes() at and below the key `top` directly under `root`.
    uint64_t UsageBelow(int32_t root, std::wstring_view top) const;
    // The part of UsageBytes() below `root` (the values on the root itself aside).
    uint64_t UsageOfKeysUnder(int32_t root) const;
    // What listing the key's subkeys (or value names) would take as a reply:
    // two bytes a character and a terminator for each name; 0 when absent.
    size_t ListedBytes(int32_t root, const std::wstring& path, bool subKeys) const;

    static constexpr uint64_t kEntryOverheadBytes = 64;

  private:
    struct Node;
    Node* Find(int32_t root, std::wstring_view path) const;
    // Creates what is missing of `path`; `top` receives the key directly under
    // the root on the way (null for the root itself).
    Node& Create(int32_t root, const std::wstring& path, Node** top = nullptr);
    Node* TopOf(int32_t root, std::wstring_view path) const;
    // Frees a subtree without recursion and without allocating, however deep
    // it is (nested destructors would use stack in proportion to depth).
    static void Dispose(std::unique_ptr<Node> top) noexcept;
    void DisposeAll() noexcept;

    std::map<int32_t, std::unique_ptr<Node>> roots_;
    size_t entries_ = 0;
    uint64_t usage_ = 0;
};

}  // namespace veskaccess
