/*
 * Encodes and decodes the 24-byte message header and the two fixed records, and packs or unpacks a
 * message body from a list of typed entries. Packing has two passes: it adds up each entry's size
 * in 64 bits, makes one allocation of that size, then writes each entry into the body stream,
 * using a scratch blob for strings, records and lists. Unpacking walks the same kind of list from
 * the body's current position. A short or malformed body raises the stream's read error part-way
 * through, and the targets already filled keep their new values.
 */
#include "core/vesk_message.h"

#include "core/utf16le.h"

#include <cstring>
#include <limits>
#include <new>

namespace vesk {

uint32_t HeaderChecksum(const VESKMsgHeader& h) noexcept {
    const uint32_t sum = static_cast<uint32_t>(h.MessageId) + static_cast<uint32_t>(h.Word1) +
                         static_cast<uint32_t>(h.Word2) + static_cast<uint32_t>(h.BodyLength) +
                         static_cast<uint32_t>(h.Word5);
    // The sum wraps modulo 2^32. Example: MessageId 1000, BodyLength 8, other words 0: sum 1008,
    // and 8 XOR 1008 = 1016.
    return static_cast<uint32_t>(h.BodyLength) ^ sum;
}

void EncodeHeader(const VESKMsgHeader& h, uint8_t (&out)[kHeaderBytes]) noexcept {
    // The Checksum goes in slot 4, between BodyLength and Word5. DecodeHeader reads the words back
    // in this same order.
    const int32_t words[6] = {h.MessageId, h.Word1, h.Word2, h.BodyLength, h.Checksum, h.Word5};
    for (int i = 0; i < 6; ++i) StoreLE32(out + 4 * i, static_cast<uint32_t>(words[i]));
}

VESKMsgHeader DecodeHeader(const uint8_t (&in)[kHeaderBytes]) noexcept {
    auto word = [&](int i) { return static_cast<int32_t>(LoadLE32(in + 4 * i)); };
    VESKMsgHeader h;
    h.MessageId = word(0);
    h.Word1 = word(1);
    h.Word2 = word(2);
    h.BodyLength = word(3);
    h.Checksum = word(4);
    h.Word5 = word(5);
    return h;
}

// ---- fixed records ----------------------------------------------------------

// A field of `units` units: the text cut to fit, zero-filled after it.
static void PutField(uint8_t* p, size_t units, const std::wstring& text) noexcept {
    // Zeroing the whole field first supplies the zero fill after the text, so any units that
    // PutUtf16Le leaves unwritten are 0.
    std::memset(p, 0, units * 2);
    zozad::PutUtf16Le(text, p, units);
}

static std::wstring GetField(const uint8_t* p, size_t units) {
    // The text covers the units before the index that Utf16LeZeroIndex returns within the field,
    // and that index is doubled to get a byte count.
    return zozad::Utf16LeToWide(p, 2 * zozad::Utf16LeZeroIndex(p, units));
}

void EncodeRecord(const VESKRecord128& r, uint8_t (&out)[128]) noexcept {
    // The offsets are in bytes: text1 is 24 units at [0,48), number at [48,52), text2 is 19 units
    // at [52,90) and text3 is 19 units at [90,128).
    PutField(out, 24, r.text1);
    StoreLE32(out + 48, static_cast<uint32_t>(r.number));
    PutField(out + 52, 19, r.text2);
    PutField(out + 90, 19, r.text3);
}

void EncodeRecord(const VESKRecord80& r, uint8_t (&out)[80]) noexcept {
    PutField(out, 20, r.text1);
    PutField(out + 40, 20, r.text2);
}

// The caller must pass at least 128 readable bytes. UnpackPrimitives checks the blob length before
// it calls this.
VESKRecord128 DecodeRecord128(const uint8_t* in) {
    VESKRecord128 r;
    r.text1 = GetField(in, 24);
    r.number = static_cast<int32_t>(LoadLE32(in + 48));
    r.text2 = GetField(in + 52, 19);
    r.text3 = GetField(in + 90, 19);
    return r;
}

VESKRecord80 DecodeRecord80(const uint8_t* in) {
    VESKRecord80 r;
    r.text1 = GetField(in, 20);
    r.text2 = GetField(in + 40, 20);
    return r;
}

}  // namespace vesk

// ---- CVESKMessage -----------------------------------------------------------

void CVESKMessage::FinalizeHeader() noexcept {
    // Word2 is part of the checksum sum, so it is zeroed before the checksum is computed.
    m_header.Word2 = 0;
    m_header.Checksum = static_cast<int32_t>(vesk::HeaderChecksum(m_header));
}

bool CVESKMessage::VerifyHeader(const vesk::VESKMsgHeader& received) noexcept {
    // The checksum is recomputed over the words as received, including the received Word2, and
    // compared with the received Checksum.
    return vesk::HeaderChecksum(received) == static_cast<uint32_t>(received.Checksum);
}

void CVESKMessage::AttachBody(const vesk::VESKMsgHeader& header, int32_t n,
                              uint8_t* buffer) noexcept {
    m_header = header;
    m_body.Attach(n, buffer);
    // The position goes back to 0 so that UnpackPrimitives starts reading at the first byte of the
    // new body.
    m_body.SetPosition(0);
}

namespace {

using namespace vesk;

// Bytes one entry adds to the body (0 for types that contribute nothing).
int64_t EntrySize(const PrimitiveEntry& e) {
    switch (e.type) {
        case PRIM_INT32:
            return 4;
        case PRIM_WSTRING:
            // Every non-integer kind is counted as 4 bytes plus its blob bytes. Example: L"ab"
            // gives 4 + 2 x (2 + 1) = 10.
            return 4 + WideStringBlobSize(*static_cast<const std::wstring*>(e.value));
        case PRIM_BINARY:
            return 4 + static_cast<const CVESKBinaryData*>(e.value)->GetLength();
        case PRIM_RECORD128:
            return 4 + 128;
        case PRIM_RECORD80:
            return 4 + 80;
        case PRIM_WSTRING_LIST:
            return 4 +
                   WideStringListBlobSize(*static_cast<const std::vector<std::wstring>*>(e.value));
        default:
            return 0;
    }
}

void WriteEntry(CVESKDataStream& body, const PrimitiveEntry& e, CVESKBinaryData& scratch) {
    switch (e.type) {
        case PRIM_INT32:
            body.WriteInt(*static_cast<const int32_t*>(e.value), true);
            break;
        case PRIM_WSTRING:
            WideStringToBlob(*static_cast<const std::wstring*>(e.value), scratch);
            body.WriteBinary(scratch, true);
            break;
        case PRIM_BINARY:
            body.WriteBinary(*static_cast<const CVESKBinaryData*>(e.value), true);
            break;
        case PRIM_RECORD128: {
            uint8_t bytes[128];
            EncodeRecord(*static_cast<const VESKRecord128*>(e.value), bytes);
            scratch.Assign(sizeof bytes, bytes);
            // The stack copy of the encoded record is wiped before the length check, so it is
            // cleared even when the next line throws.
            CVESKBinaryData::SecureZero(bytes, sizeof bytes);
            // A scratch length other than 128 means Assign did not keep the bytes, and packing
            // stops with bad_alloc.
            if (scratch.GetLength() != sizeof bytes) throw std::bad_alloc();
            body.WriteBinary(scratch, true);
            break;
        }
        case PRIM_RECORD80: {
            uint8_t bytes[80];
            EncodeRecord(*static_cast<const VESKRecord80*>(e.value), bytes);
            scratch.Assign(sizeof bytes, bytes);
            CVESKBinaryData::SecureZero(bytes, sizeof bytes);
            if (scratch.GetLength() != sizeof bytes) throw std::bad_alloc();
            body.WriteBinary(scratch, true);
            break;
        }
        case PRIM_WSTRING_LIST:
            WideStringListToBlob(*static_cast<const std::vector<std::wstring>*>(e.value), scratch);
            body.WriteBinary(scratch, true);
            break;
        default:
            break;
    }
}

}  // namespace

int32_t CVESKMessage::PackPrimitives(const vesk::PrimitiveEntry* entries) {
    if (!entries) return 1;
    // Measuring pass, in 64 bits so that no sum of sizes can wrap.
    int64_t total = 0;
    // The list ends at the first entry with a null value. Example: an INT32 entry and a WSTRING
    // entry for L"ab" give 4 + 10 = 14 bytes.
    for (const PrimitiveEntry* e = entries; e->value; ++e) {
        total += EntrySize(*e);
        // The check runs after every entry, so a run of large entries is refused before the total
        // can pass INT32_MAX.
        if (total > std::numeric_limits<int32_t>::max())
            throw std::length_error("message body too long");
    }
    m_body.SetPosition(0);
    // One allocation of the measured size. If it cannot be reserved, the message keeps no partial
    // body and packing throws.
    if (m_body.Allocate(static_cast<int32_t>(total)) != total) throw std::bad_alloc();
    CVESKBinaryData scratch;  // refilled per entry, wiped when packing ends
    for (const PrimitiveEntry* e = entries; e->value; ++e) WriteEntry(m_body, *e, scratch);
    // BodyLength is taken from the blob itself, which is the size allocated above.
    m_header.BodyLength = m_body.GetLength();
    return 0;
}

int32_t CVESKMessage::UnpackPrimitives(const vesk::PrimitiveEntry* entries) {
    // An empty body returns 0 before any target is touched. A read error from a later entry leaves
    // the earlier targets already written.
    if (!entries || m_body.GetLength() <= 0) return 0;
    CVESKBinaryData scratch;
    for (const PrimitiveEntry* e = entries; e->value; ++e) {
        switch (e->type) {
            case PRIM_INT32:
                m_body.ReadInt(*static_cast<int32_t*>(e->value));
                break;
            case PRIM_WSTRING:
                m_body.ReadBinary(scratch);
                *static_cast<std::wstring*>(e->value) = BlobToWideString(scratch);
                break;
            case PRIM_BINARY:
                // Straight into the target: same result as via a scratch copy,
                // one copy fewer. A short body leaves the target untouched.
                m_body.ReadBinary(*static_cast<CVESKBinaryData*>(e->value));
                break;
            case PRIM_RECORD128:
                m_body.ReadBinary(scratch);
                // A blob that is not exactly 128 bytes fails here, so DecodeRecord128 never reads
                // past the scratch buffer.
                if (scratch.GetLength() != 128) CVESKDataStream::FailRead();
                *static_cast<VESKRecord128*>(e->value) = DecodeRecord128(scratch.GetData());
                break;
            case PRIM_RECORD80:
                m_body.ReadBinary(scratch);
                if (scratch.GetLength() != 80) CVESKDataStream::FailRead();
                *static_cast<VESKRecord80*>(e->value) = DecodeRecord80(scratch.GetData());
                break;
            case PRIM_WSTRING_LIST:
                m_body.ReadBinary(scratch);
                // The list is appended to the target, so entries already in the vector stay in
                // front.
                AppendWideStringListFromBlob(scratch,
                                             *static_cast<std::vector<std::wstring>*>(e->value));
                break;
            default:
                break;
        }
    }
    return 1;
}
