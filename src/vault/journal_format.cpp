/*
 * Serialises vault records into a journal and replays them. A journal is an 8-byte magic header
 * followed by frames; each frame holds a little-endian u32 payload length, a u32 FNV-1a check over
 * the payload, and then the payload. Replay stops cleanly at a truncated final frame. A length
 * above 64 MiB, a check mismatch or a payload that fails to decode marks the journal damaged. The
 * returned offset ends after the last whole valid frame.
 */
#include "vault/journal_format.h"

#include "core/utf16le.h"

#include <cstring>

namespace veskaccess {

namespace {

constexpr uint8_t kMagic[8] = {'Z', 'V', 'K', 'S', 'J', 'N', 'L', '1'};
// 64 << 20 = 67,108,864 bytes; a larger frame length is treated as damage rather than a short
// read.
constexpr uint32_t kMaxPayload = 64u << 20;

// Empty input yields the offset basis 2166136261 unchanged.
uint32_t CheckValue(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// Little-endian: 0x01020304 is written as 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The prefix counts 2-byte units, matching Reader::Text, which reads back 2 * count bytes.
void PutText(std::vector<uint8_t>& out, const std::wstring& s) {
    PutU32(out, static_cast<uint32_t>(zozad::Utf16UnitCount(s)));
    zozad::AppendUtf16Le(s, out);
}

class Reader {
  public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool U8(uint8_t& v) {
        // Checks are written as remaining-space comparisons. pos_ never exceeds n_, so n_ - pos_
        // cannot wrap, and pos_ + k is never computed before the check.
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
        // Dividing the remaining space avoids doubling count. Example: 5 bytes left and count 3
        // gives 5 / 2 = 2 < 3, so it fails.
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

// Payload layout: op byte, u32 root and path text. RemoveValue adds a name. SetValue adds a name,
// a type byte and the typed value. An unknown op or type rejects the record.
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
                    // A huge count cannot loop long: each Text consumes at least 4 bytes or fails
                    // once the data runs out.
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
    // Trailing bytes after a well-formed record also reject it. r.op is set only after the rest
    // decoded.
    return in.AtEnd();
}

}  // namespace

std::vector<uint8_t> JournalHeader() {
    return std::vector<uint8_t>(kMagic, kMagic + 8);
}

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
    // The payload is built first so its length and check can precede it.
    PutU32(out, static_cast<uint32_t>(payload.size()));
    PutU32(out, CheckValue(payload.data(), payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

size_t JournalHeaderSize() noexcept {
    return sizeof kMagic;
}

JournalState HeaderState(const uint8_t* data, size_t size) noexcept {
    if (size == 0) return JournalState::kEmpty;
    // Anything shorter than the 8 magic bytes, or with different bytes, is foreign rather than
    // empty.
    if (size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0)
        return JournalState::kForeign;
    return JournalState::kValid;
}

size_t ReplayRecords(const uint8_t* data, size_t size,
                     const std::function<void(VaultRecord&&)>& sink, bool& damaged) {
    damaged = false;
    size_t pos = 0;
    while (size - pos >= 8) {
        Reader frame(data + pos, 8);
        uint32_t length = 0, check = 0;
        frame.U32(length);
        frame.U32(check);
        if (length > kMaxPayload) {
            damaged = true;
            break;
        }
        // An incomplete final frame ends replay without setting damaged, so a partly written
        // append is dropped.
        if (size - pos - 8 < length) break;
        const uint8_t* payload = data + pos + 8;
        VaultRecord record;
        if (CheckValue(payload, length) != check || !DecodePayload(payload, length, record)) {
            damaged = true;
            break;
        }
        sink(std::move(record));
        pos += 8 + length;
    }
    // Offset of the first byte not replayed. Example: one 20-byte payload consumed gives 28.
    return pos;
}

size_t ReplayJournal(const uint8_t* data, size_t size,
                     const std::function<void(VaultRecord&&)>& sink, JournalState& state) {
    state = HeaderState(data, size);
    if (state != JournalState::kValid) return 0;
    bool damaged = false;
    // Adds the header size so the result is an offset into the whole journal; the damaged flag is
    // not passed on.
    return sizeof kMagic + ReplayRecords(data + sizeof kMagic, size - sizeof kMagic, sink, damaged);
}

}  // namespace veskaccess
