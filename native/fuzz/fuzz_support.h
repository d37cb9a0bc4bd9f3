#pragma once
// Shared by the fuzz targets: a check that stops the run with the failed
// property (libFuzzer records the input that caused it), the reading of input
// bytes as the wire's UTF-16LE units, messages made from received bytes as a
// receiver makes them, and targets for unpacking entry lists.
#include "core/config_requests.h"
#include "core/utf16le.h"
#include "core/vesk_catalogue.h"
#include "core/vesk_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace fuzz {

// The units of the bytes read as UTF-16LE; an odd last byte is left out.
inline std::wstring Units(const uint8_t* p, size_t n) {
    return zozad::Utf16LeToWide(p, n);
}

// Reads the input front to back; past the end every read yields zeros/empty.
class Reader {
  public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    size_t Left() const { return n_ - pos_; }
    uint8_t Byte() { return pos_ < n_ ? p_[pos_++] : 0; }
    uint32_t U16() {
        const uint32_t low = Byte();
        return low | (static_cast<uint32_t>(Byte()) << 8);
    }
    uint32_t U32() {
        const uint32_t low = U16();
        return low | (U16() << 16);
    }
    // Up to n bytes (fewer at the end).
    const uint8_t* Take(size_t n, size_t& got) {
        got = n < Left() ? n : Left();
        const uint8_t* at = p_ + pos_;
        pos_ += got;
        return at;
    }
    // A wide string of up to maxUnits units, its length from one byte.
    std::wstring Wide(size_t maxUnits) {
        size_t units = Byte();
        if (units > maxUnits) units %= maxUnits + 1;
        size_t got = 0;
        const uint8_t* at = Take(2 * units, got);
        return Units(at, got);
    }

  private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

// The fourteen configuration requests.
inline constexpr vesk::ConfigRequestId kConfigIds[] = {
    vesk::kConfigIsSubKeyExisted,
    vesk::kConfigDeleteValue,
    vesk::kConfigDeleteKey,
    vesk::kConfigGetSubKeyList,
    vesk::kConfigGetSubValueNameList,
    vesk::kConfigCreateSubKey,
    vesk::kConfigSetValue,
    vesk::kConfigSetIntValue,
    vesk::kConfigSetStringValue,
    vesk::kConfigSetMultiStringValue,
    vesk::kConfigGetValue,
    vesk::kConfigGetIntValue,
    vesk::kConfigGetStringValue,
    vesk::kConfigGetMultiStringValue,
};

// A body buffer as the receiver makes it: NewBuffer of n bytes, or null for 0.
inline uint8_t* BodyCopy(const uint8_t* p, size_t n) {
    if (n == 0) return nullptr;
    uint8_t* body = CVESKBinaryData::NewBuffer(static_cast<int32_t>(n));
    FUZZ_CHECK(body != nullptr);
    std::memcpy(body, p, n);
    return body;
}

// The message a receiver makes of a header and the n body bytes after it. An
// id the catalogue does not know, for which the factory makes nothing, comes
// as a generic message, so that its body can still be read.
inline std::unique_ptr<CVESKMessage> Received(const vesk::VESKMsgHeader& h, const uint8_t* body,
                                              size_t n) {
    const int32_t length = static_cast<int32_t>(n);
    auto m = vesk::CreateMessage(h, length, BodyCopy(body, n));
    if (!m) {
        m = std::make_unique<VESKMsgPrimitives>(h.MessageId);
        m->AttachBody(h, length, BodyCopy(body, n));
    }
    return m;
}

// The same for a body alone, under a header of the id and the body's length.
inline std::unique_ptr<CVESKMessage> Received(int32_t id, const uint8_t* body, size_t n) {
    vesk::VESKMsgHeader h;
    h.MessageId = id;
    h.BodyLength = static_cast<int32_t>(n);
    return Received(h, body, n);
}

// A target of each entry's type for an entry list: types[i] says which slot
// entry i uses. A type unpacking does not know (PRIM_END here) gets an int it
// never touches.
struct PrimitiveSlots {
    std::vector<vesk::PrimitiveType> types;
    std::vector<int32_t> ints;
    std::vector<std::wstring> texts;
    std::vector<std::unique_ptr<CVESKBinaryData>> blobs;
    std::vector<vesk::VESKRecord128> r128;
    std::vector<vesk::VESKRecord80> r80;
    std::vector<std::vector<std::wstring>> lists;
    std::vector<int32_t> unknown;

    explicit PrimitiveSlots(std::vector<vesk::PrimitiveType> entryTypes)
        : types(std::move(entryTypes)) {
        const size_t n = types.size();
        ints.resize(n);
        texts.resize(n);
        for (size_t i = 0; i < n; ++i) blobs.push_back(std::make_unique<CVESKBinaryData>());
        r128.resize(n);
        r80.resize(n);
        lists.resize(n);
        unknown.resize(n);
    }

    void* Target(size_t i) {
        switch (types[i]) {
            case vesk::PRIM_INT32:
                return &ints[i];
            case vesk::PRIM_WSTRING:
                return &texts[i];
            case vesk::PRIM_BINARY:
                return blobs[i].get();
            case vesk::PRIM_RECORD128:
                return &r128[i];
            case vesk::PRIM_RECORD80:
                return &r80[i];
            case vesk::PRIM_WSTRING_LIST:
                return &lists[i];
            default:
                return &unknown[i];
        }
    }

    // The entry list over the slots, closed by PrimEnd().
    std::vector<vesk::PrimitiveEntry> Entries() {
        std::vector<vesk::PrimitiveEntry> e;
        for (size_t i = 0; i < types.size(); ++i) e.push_back(vesk::Prim(types[i], Target(i)));
        e.push_back(vesk::PrimEnd());
        return e;
    }

    // Every entry holds the same value in both (the same types assumed).
    bool SameAs(const PrimitiveSlots& o) const {
        for (size_t i = 0; i < types.size(); ++i) {
            switch (types[i]) {
                case vesk::PRIM_INT32:
                    if (ints[i] != o.ints[i]) return false;
                    break;
                case vesk::PRIM_WSTRING:
                    if (texts[i] != o.texts[i]) return false;
                    break;
                case vesk::PRIM_BINARY: {
                    const auto& a = *blobs[i];
                    const auto& b = *o.blobs[i];
                    if (a.GetLength() != b.GetLength() ||
                        (a.GetLength() > 0 &&
                         std::memcmp(a.GetData(), b.GetData(), a.GetLength()) != 0))
                        return false;
                    break;
                }
                case vesk::PRIM_RECORD128:
                    if (r128[i].text1 != o.r128[i].text1 || r128[i].number != o.r128[i].number ||
                        r128[i].text2 != o.r128[i].text2 || r128[i].text3 != o.r128[i].text3)
                        return false;
                    break;
                case vesk::PRIM_RECORD80:
                    if (r80[i].text1 != o.r80[i].text1 || r80[i].text2 != o.r80[i].text2)
                        return false;
                    break;
                case vesk::PRIM_WSTRING_LIST:
                    if (lists[i] != o.lists[i]) return false;
                    break;
                default:
                    break;
            }
        }
        return true;
    }
};

}  // namespace fuzz
