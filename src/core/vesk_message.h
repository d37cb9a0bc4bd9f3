#pragma once
// One vault-service message: a 24-byte header of six little-endian 32-bit words
// and a body of encoded values. Plain C++, no platform headers.
#include "core/vesk_data_stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

inline constexpr int32_t kHeaderBytes = 24;
// Bodies announced above this are refused on receipt: a length from the wire
// never drives an allocation by itself.
inline constexpr int32_t kMaxBodyLength = 64 * 1024 * 1024;
// Every step of an exchange uses this time-out (milliseconds).
inline constexpr int32_t kExchangeTimeoutMs = 50000000;
inline constexpr int32_t kDefaultMessageId = 1000;

// The header words in wire order.
struct VESKMsgHeader {
    int32_t MessageId = kDefaultMessageId;
    int32_t Word1 = 0;
    int32_t Word2 = 0;
    int32_t BodyLength = 0;
    int32_t Checksum = 0;
    int32_t Word5 = 0;
};

// BodyLength XOR (MessageId + Word1 + Word2 + BodyLength + Word5), modulo 2^32.
uint32_t HeaderChecksum(const VESKMsgHeader& h) noexcept;
void EncodeHeader(const VESKMsgHeader& h, uint8_t (&out)[kHeaderBytes]) noexcept;
VESKMsgHeader DecodeHeader(const uint8_t (&in)[kHeaderBytes]) noexcept;

// Fixed records carried as blobs of exactly 128 and 80 bytes. Texts are UTF-16
// units, zero-terminated when shorter than their field and cut at the field's
// end otherwise. Wire layout (little-endian):
//   Record128: text1 units [0,48), number [48,52), text2 [52,90), text3 [90,128)
//   Record80:  text1 units [0,40), text2 [40,80)
struct VESKRecord128 {
    std::wstring text1;  // at most 24 units kept
    int32_t number = 0;
    std::wstring text2;  // at most 19 units kept
    std::wstring text3;  // at most 19 units kept
};
struct VESKRecord80 {
    std::wstring text1;  // at most 20 units kept
    std::wstring text2;  // at most 20 units kept
};
void EncodeRecord(const VESKRecord128& r, uint8_t (&out)[128]) noexcept;
void EncodeRecord(const VESKRecord80& r, uint8_t (&out)[80]) noexcept;
VESKRecord128 DecodeRecord128(const uint8_t* in);
VESKRecord80 DecodeRecord80(const uint8_t* in);

// Entry types of a typed value list; the types never reach the wire.
enum PrimitiveType : int32_t {
    PRIM_END = 0,
    PRIM_INT32 = 2,          // int32_t*
    PRIM_WSTRING = 3,        // std::wstring*
    PRIM_BINARY = 4,         // CVESKBinaryData*
    PRIM_RECORD128 = 8,      // VESKRecord128*
    PRIM_RECORD80 = 9,       // VESKRecord80*
    PRIM_WSTRING_LIST = 10,  // std::vector<std::wstring>*
};

// One element of a list a body is packed from or unpacked into. The list ends
// at the first entry with a null value. The two reserved fields are never read;
// list builders set them to 0, and reserved to -1 in the closing entry.
struct PrimitiveEntry {
    int32_t type;
    void* value;
    int32_t reserved;
    intptr_t reservedPtr;
};

inline PrimitiveEntry Prim(PrimitiveType type, void* value) noexcept {
    return {type, value, 0, 0};
}
inline PrimitiveEntry PrimEnd() noexcept {
    return {PRIM_END, nullptr, -1, 0};
}

}  // namespace vesk

class CVESKMessage {
  public:
    CVESKMessage() noexcept = default;
    CVESKMessage(const CVESKMessage&) = delete;
    CVESKMessage& operator=(const CVESKMessage&) = delete;
    virtual ~CVESKMessage() = default;

    vesk::VESKMsgHeader& Header() noexcept { return m_header; }
    const vesk::VESKMsgHeader& Header() const noexcept { return m_header; }
    int32_t GetMessageId() const noexcept { return m_header.MessageId; }
    CVESKDataStream& Body() noexcept { return m_body; }
    const CVESKDataStream& Body() const noexcept { return m_body; }

    // Word2 = 0, then the checksum over the words.
    void FinalizeHeader() noexcept;
    static bool VerifyHeader(const vesk::VESKMsgHeader& received) noexcept;
    // Takes over all six received words and the body (a NewBuffer() block).
    void AttachBody(const vesk::VESKMsgHeader& header, int32_t n, uint8_t* buffer) noexcept;

    // Builds the body in two passes: `writes(stream, commit)` is called once to
    // measure and once to write, so the body takes one allocation of its exact
    // size. Sets BodyLength.
    template <class Writes>
    void BuildBody(Writes&& writes) {
        m_body.SetPosition(0);
        writes(m_body, false);
        const int32_t size = m_body.GetPosition();
        m_body.SetPosition(0);
        if (m_body.Allocate(size) != size) throw std::bad_alloc();
        writes(m_body, true);
        m_header.BodyLength = m_body.GetLength();
    }

    // 0 when packed, 1 for a null list.
    int32_t PackPrimitives(const vesk::PrimitiveEntry* entries);
    // 1 after the closing entry; 0 for a null list or an empty body (no target is
    // touched then). Reads from the current position; raises the stream's read
    // error when the body is short.
    int32_t UnpackPrimitives(const vesk::PrimitiveEntry* entries);

  protected:
    explicit CVESKMessage(int32_t id) noexcept { m_header.MessageId = id; }

  private:
    vesk::VESKMsgHeader m_header;
    CVESKDataStream m_body;
};

// The class of every id without a class of its own.
class VESKMsgPrimitives : public CVESKMessage {
  public:
    explicit VESKMsgPrimitives(int32_t id) noexcept : CVESKMessage(id) {}
};
