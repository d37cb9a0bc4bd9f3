/*
 * Holds configuration keys and values in memory as one tree per root, and converts changes to the
 * journal's byte form and back. Each name is looked up by its folded form, while the spelling
 * first given is kept for listings. Apply is the one path that changes the tree, and it keeps the
 * entry count and byte usage in step. Snapshot turns the tree back into a minimal list of records.
 * AppendRecord frames each record with a length and checksum, and ReplayJournal reads frames back
 * until the first one that fails. The free functions at the end build VaultChange records and
 * answers without changing the tree.
 */
#include "vault_tree.h"

#include "core/names.h"
#include "core/utf16le.h"

#include <cstring>
#include <utility>

namespace veskaccess {

struct VaultTree::Node {
    // The spelling used when the key was first created. The maps are keyed by folded names
    // instead.
    std::wstring name;
    std::map<std::wstring, std::unique_ptr<Node>> keys;                  // by folded name
    // Each value keeps its first spelling next to it, so a later set under another spelling
    // changes the value but not the listed name.
    std::map<std::wstring, std::pair<std::wstring, VaultValue>> values;  // folded -> (name, value)
    // Used only while a subtree is being freed, to chain the nodes still waiting to be deleted.
    Node* nextDisposed = nullptr;  // links the nodes Dispose still has to free
};

namespace {

// The counted cost of a key or value name is a fixed overhead plus two bytes per character. For
// example, "Port" costs kEntryOverheadBytes + 8.
uint64_t NameBytes(const std::wstring& name) {
    return VaultTree::kEntryOverheadBytes + 2 * static_cast<uint64_t>(name.size());
}

// The cost of a value is its name cost, plus 4 for the number, plus two bytes per text character,
// plus the raw bytes, plus each list string with a terminator. For example, a multi-string {"ab",
// "c"} adds 2*3 + 2*2 = 10.
uint64_t ValueBytes(const std::wstring& name, const VaultValue& v) {
    uint64_t n = NameBytes(name) + 4;
    n += 2 * static_cast<uint64_t>(v.text.size()) + v.bytes.size();
    for (const auto& s : v.list) n += 2 * (static_cast<uint64_t>(s.size()) + 1);
    return n;
}

}  // namespace

VaultTree::VaultTree() = default;
// The destructor goes through DisposeAll, so a deep tree is freed without recursion.
VaultTree::~VaultTree() {
    DisposeAll();
}
VaultTree::VaultTree(VaultTree&&) noexcept = default;
// The current tree is freed first. Then the other tree's roots and counters are taken, and its
// counters are zeroed so they no longer describe a tree it does not hold.
VaultTree& VaultTree::operator=(VaultTree&& other) noexcept {
    if (this != &other) {
        DisposeAll();
        roots_ = std::move(other.roots_);
        entries_ = std::exchange(other.entries_, 0);
        usage_ = std::exchange(other.usage_, 0);
    }
    return *this;
}

// Frees a subtree without recursion. Each node's children are released from their unique_ptrs into
// a singly linked list before the node is deleted, so deleting a node never destroys its children
// in turn, and depth cannot exhaust the stack.
void VaultTree::Dispose(std::unique_ptr<Node> top) noexcept {
    Node* list = top.release();
    if (list) list->nextDisposed = nullptr;
    while (list) {
        Node* n = list;
        list = n->nextDisposed;
        // The children are pushed onto the front of the list, so they are freed before the node's
        // remaining siblings.
        for (auto& [folded, child] : n->keys) {
            Node* c = child.release();
            c->nextDisposed = list;
            list = c;
        }
        delete n;  // its children are detached: no nested destruction
    }
}

// Called from the destructor and from move assignment. It leaves an empty tree with zero counters.
void VaultTree::DisposeAll() noexcept {
    for (auto& [root, top] : roots_) Dispose(std::move(top));
    roots_.clear();
    entries_ = 0;
    usage_ = 0;
}

// Splits on backslashes and drops empty components. For example, "\A\\B\" gives {"A", "B"}, while
// "" and "\" give nothing, which callers read as the root. The loop runs until start passes the
// end, so the last component is taken even without a trailing backslash.
std::vector<std::wstring> SplitKeyPath(const std::wstring& path) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Walks the path one folded component at a time. A root that has never been written has no node,
// so the lookup fails even for an empty path. KeyExists and the listings handle that case
// themselves.
VaultTree::Node* VaultTree::Find(int32_t root, const std::wstring& path) const {
    const auto r = roots_.find(root);
    if (r == roots_.end()) return nullptr;
    Node* node = r->second.get();
    for (const auto& part : SplitKeyPath(path)) {
        const auto it = node->keys.find(zozad::FoldedName(part));
        if (it == node->keys.end()) return nullptr;
        node = it->second.get();
    }
    return node;
}

// Makes every missing node along the path, counting each as one entry with its name cost. Existing
// nodes are reused, so creating a key that exists changes nothing. The root node itself is never
// counted.
VaultTree::Node& VaultTree::Create(int32_t root, const std::wstring& path) {
    auto& slot = roots_[root];
    if (!slot) slot = std::make_unique<Node>();
    Node* node = slot.get();
    for (const auto& part : SplitKeyPath(path)) {
        // The new node takes the spelling of this call, and later calls with another case reach
        // the same node.
        auto& child = node->keys[zozad::FoldedName(part)];
        if (!child) {
            child = std::make_unique<Node>();
            child->name = part;
            ++entries_;
            usage_ += NameBytes(part);
        }
        node = child.get();
    }
    return *node;
}

bool VaultTree::KeyExists(int32_t root, const std::wstring& path) const {
    // Every root exists, as the registry's predefined keys do.
    return SplitKeyPath(path).empty() || Find(root, path) != nullptr;
}

bool VaultTree::ListSubKeys(int32_t root, const std::wstring& path, StringList& names) const {
    const Node* node = Find(root, path);
    // A missing node fails, except for a root that has never been written, which lists as empty.
    if (!node) return SplitKeyPath(path).empty();
    for (const auto& [folded, child] : node->keys) names.push_back(child->name);
    return true;
}

bool VaultTree::ListValueNames(int32_t root, const std::wstring& path, StringList& names) const {
    const Node* node = Find(root, path);
    if (!node) return SplitKeyPath(path).empty();
    for (const auto& [folded, entry] : node->values) names.push_back(entry.first);
    return true;
}

// Returns a pointer into the tree. It stays valid until the value is set again, removed, or its
// key is removed.
const VaultValue* VaultTree::FindValue(int32_t root, const std::wstring& path,
                                       const std::wstring& name) const {
    const Node* node = Find(root, path);
    if (!node) return nullptr;
    const auto it = node->values.find(zozad::FoldedName(name));
    return it == node->values.end() ? nullptr : &it->second.second;
}

// Returns false only for a removal of something absent or an unknown op. Open's replay ignores the
// result, so a record that no longer matches the tree is skipped.
bool VaultTree::Apply(const VaultRecord& record) {
    switch (record.op) {
        case VaultRecord::kCreateKey:
            Create(record.root, record.path);
            return true;
        case VaultRecord::kSetValue: {
            Node& node = Create(record.root, record.path);
            // A new value takes the name as given and counts one entry. Replacing a value keeps
            // its first spelling and takes off only the old value's cost before the new cost is
            // added.
            auto [it, added] = node.values.try_emplace(zozad::FoldedName(record.name));
            if (added) {
                it->second.first = record.name;
                ++entries_;
            } else {
                usage_ -= ValueBytes(it->second.first, it->second.second);
            }
            it->second.second = record.value;
            usage_ += ValueBytes(it->second.first, it->second.second);
            return true;
        }
        // The key itself stays even when its last value is removed.
        case VaultRecord::kRemoveValue: {
            Node* node = Find(record.root, record.path);
            if (!node) return false;
            const auto it = node->values.find(zozad::FoldedName(record.name));
            if (it == node->values.end()) return false;
            usage_ -= ValueBytes(it->second.first, it->second.second);
            node->values.erase(it);
            --entries_;
            return true;
        }
        case VaultRecord::kRemoveKey: {
            auto parts = SplitKeyPath(record.path);
            if (parts.empty()) return false;  // a root is never removed
            // The last component is folded here because the parent's key map is indexed by folded
            // names.
            const std::wstring last = zozad::FoldedName(parts.back());
            parts.pop_back();
            std::wstring parent;
            // The parent path is rebuilt with a trailing backslash, which is harmless since empty
            // components are dropped. For example, "A\B\C" finds "A\B\" and removes its child
            // folded from "C".
            for (const auto& p : parts) parent += p + L"\\";
            Node* node = Find(record.root, parent);
            if (!node) return false;
            const auto it = node->keys.find(last);
            if (it == node->keys.end()) return false;
            size_t removed = 0;
            uint64_t freed = 0;
            // Count the subtree iteratively so a deep tree cannot exhaust the stack.
            std::vector<const Node*> pending{it->second.get()};
            while (!pending.empty()) {
                const Node* n = pending.back();
                pending.pop_back();
                // Each key counts itself and each of its values as one entry, matching what Create
                // and a set added. This keeps entries_ exact after the removal.
                removed += 1 + n->values.size();
                freed += NameBytes(n->name);
                for (const auto& [f, v] : n->values) freed += ValueBytes(v.first, v.second);
                for (const auto& [f, c] : n->keys) pending.push_back(c.get());
            }
            entries_ -= removed;
            usage_ -= freed;
            // The subtree is detached from the map before it is freed, so Dispose frees it
            // iteratively instead of through the map's own destructor.
            std::unique_ptr<Node> doomed = std::move(it->second);
            node->keys.erase(it);
            Dispose(std::move(doomed));
            return true;
        }
    }
    return false;
}

// Computes how much usage would rise if the record were applied, without changing the tree. Each
// missing path component adds its name cost, and a set adds the new value's cost minus the old
// one, never below zero. For example, setting a 20-byte value over a 30-byte one on an existing
// key gives 0. Removals always give 0.
uint64_t VaultTree::GrowthOf(const VaultRecord& record) const {
    if (record.op != VaultRecord::kCreateKey && record.op != VaultRecord::kSetValue) return 0;
    uint64_t growth = 0;
    const auto r = roots_.find(record.root);
    const Node* node = r == roots_.end() ? nullptr : r->second.get();
    for (const auto& part : SplitKeyPath(record.path)) {
        // Once one component is missing, node stays null, so every later component is counted as
        // new.
        if (node) {
            const auto it = node->keys.find(zozad::FoldedName(part));
            node = it == node->keys.end() ? nullptr : it->second.get();
        }
        if (!node) growth += NameBytes(part);
    }
    if (record.op == VaultRecord::kSetValue) {
        const uint64_t added = ValueBytes(record.name, record.value);
        uint64_t old = 0;
        if (node) {
            const auto it = node->values.find(zozad::FoldedName(record.name));
            if (it != node->values.end()) old = ValueBytes(it->second.first, it->second.second);
        }
        // Subtracting in this order keeps the unsigned difference from wrapping when the new value
        // is smaller.
        growth += added > old ? added - old : 0;
    }
    return growth;
}

// Produces records that rebuild the tree when applied in order. There is one set per value and a
// create only for keys with neither values nor subkeys, since a set already creates its key and a
// deeper create creates its parents. An explicit stack keeps deep trees from recursing, and the
// root node, whose path is empty, never yields a create.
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
            // For example, a root with only "A\B" holding value "x" yields one set record for path
            // "A\B" and no create for "A" or "A\B".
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
            for (const auto& [f, child] : item.node->keys)
                pending.push_back({child.get(), item.path.empty()
                                                    ? child->name
                                                    : item.path + L"\\" + child->name});
        }
    }
    return out;
}

// ---- byte form ------------------------------------------------------------

namespace {

// ReplayJournal treats any file that does not start with these eight bytes as foreign.
constexpr uint8_t kMagic[8] = {'Z', 'V', 'K', 'S', 'J', 'N', 'L', '1'};
// Caps one record's payload at 64 MiB. A frame declaring more ends replay as damaged.
constexpr uint32_t kMaxPayload = 64u << 20;

// The checksum stored in each frame is computed over the payload only. The length field is checked
// by its own bounds test instead.
uint32_t CheckValue(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// Writes the lowest byte first. Reader::U32 reads the same order back.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Writes a 4-byte count of UTF-16 units followed by the units. Reader::Text reads 2 * count bytes
// back.
void PutText(std::vector<uint8_t>& out, const std::wstring& s) {
    PutU32(out, static_cast<uint32_t>(zozad::Utf16UnitCount(s)));
    zozad::AppendUtf16Le(s, out);
}

// A bounds-checked cursor over a byte range. Each read fails without moving when too few bytes
// remain. The checks subtract pos_, which never exceeds n_, so they cannot overflow.
class Reader {
  public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool U8(uint8_t& v) {
        if (n_ - pos_ < 1) return false;
        v = p_[pos_++];
        return true;
    }
    bool U32(uint32_t& v) {
        if (n_ - pos_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return true;
    }
    bool Text(std::wstring& s) {
        uint32_t count = 0;
        // The remaining bytes are divided by 2 rather than count being multiplied, so a huge count
        // cannot wrap past the check.
        if (!U32(count) || (n_ - pos_) / 2 < count) return false;
        s = zozad::Utf16LeToWide(p_ + pos_, 2 * static_cast<size_t>(count));
        pos_ += 2 * static_cast<size_t>(count);
        return true;
    }
    bool Bytes(ByteList& b) {
        uint32_t count = 0;
        if (!U32(count) || n_ - pos_ < count) return false;
        b.assign(p_ + pos_, p_ + pos_ + count);
        pos_ += count;
        return true;
    }
    bool AtEnd() const { return pos_ == n_; }

  private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

// Reads op, root and path, then the fields that op carries. An unknown op or value type, a short
// field, or trailing bytes make the record invalid, which ends replay at that frame.
bool DecodePayload(const uint8_t* p, size_t n, VaultRecord& r) {
    Reader in(p, n);
    uint8_t op = 0;
    uint32_t root = 0;
    if (!in.U8(op) || !in.U32(root) || !in.Text(r.path)) return false;
    r.root = static_cast<int32_t>(root);
    switch (op) {
        case VaultRecord::kCreateKey:
        case VaultRecord::kRemoveKey:
            break;
        case VaultRecord::kRemoveValue:
            if (!in.Text(r.name)) return false;
            break;
        case VaultRecord::kSetValue: {
            uint8_t type = 0;
            if (!in.Text(r.name) || !in.U8(type)) return false;
            // The type is stored before it is checked, but an unknown type returns false below, so
            // the record is discarded.
            r.value.type = static_cast<VaultValue::Type>(type);
            switch (type) {
                case VaultValue::kInt: {
                    uint32_t v = 0;
                    if (!in.U32(v)) return false;
                    r.value.number = static_cast<int32_t>(v);
                    break;
                }
                case VaultValue::kString:
                    if (!in.Text(r.value.text)) return false;
                    break;
                case VaultValue::kBinary:
                    if (!in.Bytes(r.value.bytes)) return false;
                    break;
                case VaultValue::kMultiString: {
                    uint32_t count = 0;
                    if (!in.U32(count)) return false;
                    for (uint32_t i = 0; i < count; ++i) {
                        std::wstring s;
                        if (!in.Text(s)) return false;
                        r.value.list.push_back(std::move(s));
                    }
                    break;
                }
                default:
                    return false;
            }
            break;
        }
        default:
            return false;
    }
    r.op = static_cast<VaultRecord::Op>(op);
    // Trailing bytes mean the payload does not match its declared shape, so the record is
    // rejected.
    return in.AtEnd();
}

}  // namespace

std::vector<uint8_t> JournalHeader() {
    return std::vector<uint8_t>(kMagic, kMagic + 8);
}

// A frame is a 4-byte payload length, a 4-byte checksum, then the payload: op byte, root and path,
// followed by the name, type and value for the ops that carry them. For example, creating key "A"
// gives a payload of 1 + 4 + (4 + 2) = 11 bytes and a 19-byte frame.
void AppendRecord(const VaultRecord& r, std::vector<uint8_t>& out) {
    std::vector<uint8_t> payload;
    payload.push_back(r.op);
    PutU32(payload, static_cast<uint32_t>(r.root));
    PutText(payload, r.path);
    if (r.op == VaultRecord::kRemoveValue) PutText(payload, r.name);
    if (r.op == VaultRecord::kSetValue) {
        PutText(payload, r.name);
        payload.push_back(r.value.type);
        switch (r.value.type) {
            case VaultValue::kInt:
                PutU32(payload, static_cast<uint32_t>(r.value.number));
                break;
            case VaultValue::kString:
                PutText(payload, r.value.text);
                break;
            case VaultValue::kBinary:
                PutU32(payload, static_cast<uint32_t>(r.value.bytes.size()));
                payload.insert(payload.end(), r.value.bytes.begin(), r.value.bytes.end());
                break;
            case VaultValue::kMultiString:
                PutU32(payload, static_cast<uint32_t>(r.value.list.size()));
                for (const auto& s : r.value.list) PutText(payload, s);
                break;
        }
    }
    // The payload is built first so its length and checksum can lead the frame.
    PutU32(out, static_cast<uint32_t>(payload.size()));
    PutU32(out, CheckValue(payload.data(), payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

// Feeds each whole record to sink and returns the offset just past the last one. Empty data is an
// empty journal. Data that does not start with the magic is foreign, and nothing is replayed.
size_t ReplayJournal(const uint8_t* data, size_t size,
                     const std::function<void(VaultRecord&&)>& sink, JournalState& state) {
    if (size == 0) {
        state = JournalState::kEmpty;
        return 0;
    }
    if (size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        state = JournalState::kForeign;
        return 0;
    }
    state = JournalState::kValid;
    size_t pos = sizeof kMagic;
    // Fewer than 8 bytes left cannot hold a frame header, so a torn header ends replay. pos never
    // passes size, so the subtraction does not wrap.
    while (size - pos >= 8) {
        Reader frame(data + pos, 8);
        uint32_t length = 0, check = 0;
        frame.U32(length);
        frame.U32(check);
        // The comparison is written as size - pos - 8 < length so that adding the length cannot
        // overflow.
        if (length > kMaxPayload || size - pos - 8 < length) break;
        const uint8_t* payload = data + pos + 8;
        // A checksum mismatch or an undecodable payload also ends replay. Records after a damaged
        // one are never applied, so the tree matches a prefix of the journal's history.
        if (CheckValue(payload, length) != check) break;
        VaultRecord record;
        if (!DecodePayload(payload, length, record)) break;
        sink(std::move(record));
        pos += 8 + length;
    }
    return pos;
}

using Device::Config::ConfigResult;

// Mirrors CVaultStore::CreateSubKey without the journal. A path with no components gets
// kConfigKeyFailed, and append is set only when the key does not yet exist.
VaultChange CreateKeyChange(const VaultTree& tree, int32_t root, const std::wstring& subKey,
                            const std::wstring& name) {
    VaultChange c;
    c.record.op = VaultRecord::kCreateKey;
    c.record.root = root;
    c.record.path = subKey + L"\\" + name;
    if (SplitKeyPath(c.record.path).empty())
        c.answer = Device::Config::kConfigKeyFailed;
    else
        c.append = !tree.KeyExists(root, c.record.path);
    return c;
}

// The empty name is checked on its own, as in CVaultStore::RemoveSubKey, because subKey plus an
// empty name would mean the parent. Append is set only when the key exists.
VaultChange RemoveKeyChange(const VaultTree& tree, int32_t root, const std::wstring& subKey,
                            const std::wstring& name) {
    VaultChange c;
    if (SplitKeyPath(name).empty()) {
        c.answer = Device::Config::kConfigKeyFailed;
        return c;
    }
    c.record.op = VaultRecord::kRemoveKey;
    c.record.root = root;
    c.record.path = subKey + L"\\" + name;
    c.append = tree.KeyExists(root, c.record.path);
    return c;
}

// Unlike key removal, a missing value gets kConfigKeyFailed and no record.
VaultChange RemoveValueChange(const VaultTree& tree, int32_t root, const std::wstring& subKey,
                              const std::wstring& valueName) {
    VaultChange c;
    if (!tree.FindValue(root, subKey, valueName)) {
        c.answer = Device::Config::kConfigKeyFailed;
        return c;
    }
    c.record.op = VaultRecord::kRemoveValue;
    c.record.root = root;
    c.record.path = subKey;
    c.record.name = valueName;
    c.append = true;
    return c;
}

// Always appends, with no check against the tree. failure holds kConfigWriteFailed, the same code
// CVaultStore::SetValue returns when its commit fails.
VaultChange SetValueChange(int32_t root, const std::wstring& subKey, const std::wstring& name,
                           VaultValue value) {
    VaultChange c;
    c.failure = Device::Config::kConfigWriteFailed;
    c.record.op = VaultRecord::kSetValue;
    c.record.root = root;
    c.record.path = subKey;
    c.record.name = name;
    c.record.value = std::move(value);
    c.append = true;
    return c;
}

// Returns the value only when its type matches the requested one, so a value stored under another
// type reads as absent.
const VaultValue* FindTypedValue(const VaultTree& tree, int32_t root, const std::wstring& path,
                                 const std::wstring& name, VaultValue::Type type) {
    const VaultValue* v = tree.FindValue(root, path, name);
    return v && v->type == type ? v : nullptr;
}

// The list is cleared first, so a failure leaves it empty. A missing key fails unless the path
// names the root.
ConfigResult ListSubKeys(const VaultTree& tree, int32_t root, const std::wstring& path,
                         StringList& names) {
    names.clear();
    return tree.ListSubKeys(root, path, names) ? Device::Config::kConfigOk
                                               : Device::Config::kConfigListFailed;
}

ConfigResult ListValueNames(const VaultTree& tree, int32_t root, const std::wstring& path,
                            StringList& names) {
    names.clear();
    return tree.ListValueNames(root, path, names) ? Device::Config::kConfigOk
                                                  : Device::Config::kConfigListFailed;
}

}  // namespace veskaccess
