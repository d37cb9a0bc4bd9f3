/*
 * Holds the keys and values of every root in memory and tracks the entry count and byte usage.
 * Names are found regardless of case through their folded form, while the name as first written is
 * kept. Changes arrive as records through Apply; GrowthOf tells beforehand how many bytes a record
 * would add, and Snapshot turns the tree back into records that rebuild it. Each key directly
 * under a root carries in below the bytes of itself and of everything beneath it, and each Apply
 * case keeps that figure current. Subtrees are freed through Dispose's list rather than by
 * recursive destructors.
 */
#include "vault/vault_tree.h"

#include "vault/key_path.h"

#include "core/names.h"
#include "core/utf16le.h"

#include <cstring>
#include <utility>

namespace veskaccess {

// Keys and values are looked up by folded name. name and the first element of each value pair keep
// the spelling first written, which listings and Snapshot return.
struct VaultTree::Node {
    std::wstring name;
    std::map<std::wstring, std::unique_ptr<Node>> keys;                  // by folded name
    std::map<std::wstring, std::pair<std::wstring, VaultValue>> values;  // folded -> (name, value)
    Node* nextDisposed = nullptr;  // links the nodes Dispose still has to free
    uint64_t below = 0;            // usage at and below it; kept for keys directly under a root
};

namespace {

// Example: a three-character name costs kEntryOverheadBytes + 6.
uint64_t NameBytes(std::wstring_view name) {
    return VaultTree::kEntryOverheadBytes + 2 * static_cast<uint64_t>(name.size());
}

// Example: a value named "ab" holding the text "xyz" costs kEntryOverheadBytes + 4 + 4 + 6. A
// multi-string also pays for each string's terminator.
uint64_t ValueBytes(const std::wstring& name, const VaultValue& v) {
    uint64_t n = NameBytes(name) + 4;
    n += 2 * static_cast<uint64_t>(v.text.size()) + v.bytes.size();
    for (const auto& s : v.list) n += 2 * (static_cast<uint64_t>(s.size()) + 1);
    return n;
}

}  // namespace

VaultTree::VaultTree() = default;
VaultTree::~VaultTree() {
    DisposeAll();
}
VaultTree::VaultTree(VaultTree&&) noexcept = default;
// The self-check matters because DisposeAll would otherwise free the nodes that are about to be
// taken over. other's counters are zeroed so they no longer count the nodes just taken.
VaultTree& VaultTree::operator=(VaultTree&& other) noexcept {
    if (this != &other) {
        DisposeAll();
        roots_ = std::move(other.roots_);
        entries_ = std::exchange(other.entries_, 0);
        usage_ = std::exchange(other.usage_, 0);
    }
    return *this;
}

// Frees a subtree without recursion: each node's children are released onto the nextDisposed list
// before the node is deleted, so a tree of any depth uses constant stack. The top's link is reset
// first so that only nodes of this subtree join the list.
void VaultTree::Dispose(std::unique_ptr<Node> top) noexcept {
    Node* list = top.release();
    if (list) list->nextDisposed = nullptr;
    while (list) {
        Node* n = list;
        list = n->nextDisposed;
        for (auto& [folded, child] : n->keys) {
            Node* c = child.release();
            c->nextDisposed = list;
            list = c;
        }
        delete n;  // its children are detached: no nested destruction
    }
}

void VaultTree::DisposeAll() noexcept {
    for (auto& [root, top] : roots_) Dispose(std::move(top));
    roots_.clear();
    entries_ = 0;
    usage_ = 0;
}

// A path with no component yields the root node itself. A missing root, or any missing component,
// gives null.
VaultTree::Node* VaultTree::Find(int32_t root, std::wstring_view path) const {
    const auto r = roots_.find(root);
    if (r == roots_.end()) return nullptr;
    Node* node = r->second.get();
    for (const std::wstring_view part : KeyPath(path)) {
        const auto it = node->keys.find(zozad::FoldedName(part));
        if (it == node->keys.end()) return nullptr;
        node = it->second.get();
    }
    return node;
}

// Only the first component matters: "A\B\C" gives key A under the root. A path with no component
// gives null, so root-level entries have no top key.
VaultTree::Node* VaultTree::TopOf(int32_t root, std::wstring_view path) const {
    const auto r = roots_.find(root);
    if (r == roots_.end()) return nullptr;
    for (const std::wstring_view part : KeyPath(path)) {
        const auto it = r->second->keys.find(zozad::FoldedName(part));
        return it == r->second->keys.end() ? nullptr : it->second.get();
    }
    return nullptr;
}

// Walks the path and creates missing keys; only new keys add to entries_, usage_ and the top key's
// below. topOut receives the first component's key whether it was new or already existed, or null
// for a path with no component.
VaultTree::Node& VaultTree::Create(int32_t root, const std::wstring& path, Node** topOut) {
    auto& slot = roots_[root];
    if (!slot) slot = std::make_unique<Node>();
    Node* node = slot.get();
    Node* top = nullptr;
    for (const std::wstring_view part : KeyPath(path)) {
        auto& child = node->keys[zozad::FoldedName(part)];
        if (!child) {
            child = std::make_unique<Node>();
            child->name = part;
            ++entries_;
            usage_ += NameBytes(child->name);
            if (!top) top = child.get();
            top->below += NameBytes(child->name);
        }
        node = child.get();
        if (!top) top = node;
    }
    if (topOut) *topOut = top;
    return *node;
}

uint64_t VaultTree::UsageBelow(int32_t root, std::wstring_view top) const {
    const Node* node = TopOf(root, top);
    return node ? node->below : 0;
}

// Values stored at the root itself belong to no top key, so they count in usage_ but not in this
// sum.
uint64_t VaultTree::UsageOfKeysUnder(int32_t root) const {
    const auto r = roots_.find(root);
    uint64_t usage = 0;
    if (r != roots_.end())
        for (const auto& [folded, top] : r->second->keys) usage += top->below;
    return usage;
}

// Counts names as UTF-16 with a terminator: subkeys "ab" and "c" give 6 + 4 = 10 bytes. A missing
// key gives 0.
size_t VaultTree::ListedBytes(int32_t root, const std::wstring& path, bool subKeys) const {
    const Node* node = Find(root, path);
    if (!node) return 0;
    size_t bytes = 0;
    if (subKeys) {
        for (const auto& [folded, child] : node->keys) bytes += 2 * (child->name.size() + 1);
    } else {
        for (const auto& [folded, entry] : node->values) bytes += 2 * (entry.first.size() + 1);
    }
    return bytes;
}

bool VaultTree::KeyExists(int32_t root, const std::wstring& path) const {
    // Every root exists, as the registry's predefined keys do.
    return KeyPath(path).IsRoot() || Find(root, path) != nullptr;
}

// Appends without clearing, in folded-name order. A root path that was never written lists nothing
// and still succeeds.
bool VaultTree::ListSubKeys(int32_t root, const std::wstring& path, StringList& names) const {
    const Node* node = Find(root, path);
    if (!node) return KeyPath(path).IsRoot();
    for (const auto& [folded, child] : node->keys) names.push_back(child->name);
    return true;
}

bool VaultTree::ListValueNames(int32_t root, const std::wstring& path, StringList& names) const {
    const Node* node = Find(root, path);
    if (!node) return KeyPath(path).IsRoot();
    for (const auto& [folded, entry] : node->values) names.push_back(entry.first);
    return true;
}

// The pointer refers into the node's map and stays valid until that value, or a key above it, is
// removed.
const VaultValue* VaultTree::FindValue(int32_t root, const std::wstring& path,
                                       const std::wstring& name) const {
    const Node* node = Find(root, path);
    if (!node) return nullptr;
    const auto it = node->values.find(zozad::FoldedName(name));
    return it == node->values.end() ? nullptr : &it->second.second;
}

// False when the record cannot be applied: the removal of something absent, a root given as the
// key to remove, or an unknown op.
bool VaultTree::Apply(const VaultRecord& record) {
    switch (record.op) {
        case VaultRecord::kCreateKey:
            Create(record.root, record.path);
            return true;
        case VaultRecord::kSetValue: {
            Node* top = nullptr;
            Node& node = Create(record.root, record.path, &top);
            // A later write whose name differs only in case replaces the value but keeps the first
            // spelling. The old size is measured with that stored name.
            auto [it, added] = node.values.try_emplace(zozad::FoldedName(record.name));
            uint64_t old = 0;
            if (added) {
                it->second.first = record.name;
                ++entries_;
            } else {
                old = ValueBytes(it->second.first, it->second.second);
            }
            it->second.second = record.value;
            const uint64_t now = ValueBytes(it->second.first, it->second.second);
            usage_ = usage_ - old + now;
            // top is null for a value at the root itself, which is therefore charged to usage_
            // alone, as RemoveValue and UsageOfKeysUnder expect.
            if (top) top->below = top->below - old + now;
            return true;
        }
        case VaultRecord::kRemoveValue: {
            Node* node = Find(record.root, record.path);
            if (!node) return false;
            const auto it = node->values.find(zozad::FoldedName(record.name));
            if (it == node->values.end()) return false;
            const uint64_t freed = ValueBytes(it->second.first, it->second.second);
            usage_ -= freed;
            if (Node* top = TopOf(record.root, record.path)) top->below -= freed;
            node->values.erase(it);
            --entries_;
            return true;
        }
        case VaultRecord::kRemoveKey: {
            // The parent is the path up to its last component.
            std::wstring_view parent, last;
            // The views point into record.path, so a component's offset ends the parent: "A\B\C"
            // leaves parent "A\B\" and last "C", while "A" leaves an empty parent, the root
            // itself.
            for (const std::wstring_view part : KeyPath(record.path)) {
                if (!last.empty())
                    parent =
                        std::wstring_view(record.path).substr(0, part.data() - record.path.data());
                last = part;
            }
            if (last.empty()) return false;  // a root is never removed
            Node* node = Find(record.root, parent);
            if (!node) return false;
            const auto it = node->keys.find(zozad::FoldedName(last));
            if (it == node->keys.end()) return false;
            size_t removed = 0;
            uint64_t freed = 0;
            // Count the subtree iteratively so a deep tree cannot exhaust the stack.
            std::vector<const Node*> pending{it->second.get()};
            while (!pending.empty()) {
                const Node* n = pending.back();
                pending.pop_back();
                removed += 1 + n->values.size();
                freed += NameBytes(n->name);
                for (const auto& [f, v] : n->values) freed += ValueBytes(v.first, v.second);
                for (const auto& [f, c] : n->keys) pending.push_back(c.get());
            }
            entries_ -= removed;
            usage_ -= freed;
            // Removing a key below a top key frees part of the top key's usage.
            if (!KeyPath(parent).IsRoot()) {
                if (Node* top = TopOf(record.root, parent)) top->below -= freed;
            }
            // Detached from the map first, so Dispose frees it iteratively and no map entry points
            // at freed memory.
            std::unique_ptr<Node> doomed = std::move(it->second);
            node->keys.erase(it);
            Dispose(std::move(doomed));
            return true;
        }
    }
    return false;
}

// Example: setting a value on "A\B" where only A exists adds NameBytes("B") plus the value's size.
// Replacing a value adds only the increase, and removals add nothing.
uint64_t VaultTree::GrowthOf(const VaultRecord& record) const {
    if (record.op != VaultRecord::kCreateKey && record.op != VaultRecord::kSetValue) return 0;
    uint64_t growth = 0;
    const auto r = roots_.find(record.root);
    const Node* node = r == roots_.end() ? nullptr : r->second.get();
    for (const std::wstring_view part : KeyPath(record.path)) {
        if (node) {
            const auto it = node->keys.find(zozad::FoldedName(part));
            node = it == node->keys.end() ? nullptr : it->second.get();
        }
        // Once a component is missing, node stays null, so every later component is counted as new
        // too.
        if (!node) growth += NameBytes(part);
    }
    if (record.op == VaultRecord::kSetValue) {
        const uint64_t added = ValueBytes(record.name, record.value);
        uint64_t old = 0;
        if (node) {
            const auto it = node->values.find(zozad::FoldedName(record.name));
            if (it != node->values.end()) old = ValueBytes(it->second.first, it->second.second);
        }
        // A value that shrinks counts as no growth rather than as a negative one.
        growth += added > old ? added - old : 0;
    }
    return growth;
}

// Walks each root with an explicit stack and emits records that rebuild the tree when applied to
// an empty one. Parents need no record of their own, because Create makes the missing keys on each
// record's path, so the order of the records does not matter.
std::vector<VaultRecord> VaultTree::Snapshot() const {
    std::vector<VaultRecord> out;
    struct Item {
        const Node* node;
        std::wstring path;
    };
    for (const auto& [root, top] : roots_) {
        std::vector<Item> pending{{top.get(), L""}};
        while (!pending.empty()) {
            Item item = std::move(pending.back());
            pending.pop_back();
            // Only empty keys need a create record of their own: a key with values or subkeys
            // comes back when those records are applied, and the root's empty path is skipped.
            if (!item.path.empty() && item.node->values.empty() && item.node->keys.empty()) {
                VaultRecord r;
                r.op = VaultRecord::kCreateKey;
                r.root = root;
                r.path = item.path;
                out.push_back(std::move(r));
            }
            for (const auto& [f, entry] : item.node->values) {
                VaultRecord r;
                r.op = VaultRecord::kSetValue;
                r.root = root;
                r.path = item.path;
                r.name = entry.first;
                r.value = entry.second;
                out.push_back(std::move(r));
            }
            // Child paths are built from the names as first written, so a replay keeps each key's
            // spelling.
            for (const auto& [f, child] : item.node->keys)
                pending.push_back({child.get(), item.path.empty()
                                                    ? child->name
                                                    : item.path + L"\\" + child->name});
        }
    }
    return out;
}

}  // namespace veskaccess
