#pragma once
// Owned byte buffers and the body stream of a vault-service message. Plain C++:
// every multi-byte value is written and read little-endian byte by byte, and wide
// strings go unit by unit as UTF-16LE, so the same code builds on any host.
#include "core/little_endian.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk {

// The stream's read error. Callers that read replies catch it; it also derives
// from std::exception so that a last-resort catch at a boundary sees it.
class StreamReadError : public std::runtime_error {
  public:
    StreamReadError() : std::runtime_error("Memory Error") {}
    const wchar_t* WideWhat() const noexcept { return L"Memory Error"; }
};

}  // namespace vesk

// An owned byte buffer: no buffer and length 0 when empty. The destructor wipes
// the bytes before releasing them; the other releases do not.
class CVESKBinaryData {
  public:
    CVESKBinaryData() noexcept = default;
    CVESKBinaryData(const CVESKBinaryData&) = delete;
    CVESKBinaryData& operator=(const CVESKBinaryData&) = delete;
    virtual ~CVESKBinaryData();

    uint8_t* GetData() const noexcept { return m_data; }
    int32_t GetLength() const noexcept { return m_length; }

    // Drops the current buffer; n <= 0 or a failed reservation leaves the blob
    // empty. Returns the new length. New bytes are undefined.
    int32_t Allocate(int32_t n) noexcept;
    // Takes ownership of a buffer from NewBuffer(); n <= 0 releases it at once.
    void Attach(int32_t n, uint8_t* buffer) noexcept;
    // Hands the buffer to the caller (who releases it with FreeBuffer) and
    // leaves the blob empty.
    [[nodiscard]] uint8_t* Detach() noexcept;
    void Assign(int32_t n, const void* source) noexcept;
    void CopyFrom(const CVESKBinaryData& other) noexcept;

    // The allocator behind every blob; buffers passed to Attach come from here.
    static uint8_t* NewBuffer(int32_t n) noexcept;
    static void FreeBuffer(uint8_t* buffer) noexcept;
    // Overwrites n bytes with zero in a way the optimiser keeps.
    static void SecureZero(void* p, size_t n) noexcept;

  protected:
    void Release() noexcept;

    uint8_t* m_data = nullptr;
    int32_t m_length = 0;
};

// A message body: the blob plus the offset of the next write or read. Writes
// with commit == false only measure (the first of the two building passes).
class CVESKDataStream : public CVESKBinaryData {
  public:
    CVESKDataStream() noexcept = default;
    ~CVESKDataStream() override = default;

    int32_t GetPosition() const noexcept { return m_position; }
    void SetPosition(int32_t position) noexcept { m_position = position; }

    int32_t WriteData(const void* source, int32_t n, bool commit) noexcept;
    int32_t WriteInt(int32_t value, bool commit) noexcept;
    int32_t WriteBinary(const CVESKBinaryData& blob, bool commit) noexcept;
    // A wide string as a blob of its UTF-16LE units plus one terminator; the
    // measuring pass needs no scratch buffer.
    int32_t WriteWString(const std::wstring& text, bool commit);

    // Each raises vesk::StreamReadError (after its log line) when the body does
    // not hold the bytes asked for; Position is then unchanged.
    int32_t ReadData(void* target, int32_t n);
    int32_t ReadInt(int32_t& value);
    // The announced length is checked against the bytes left before anything is
    // reserved, so a corrupt length cannot drive an allocation.
    int32_t ReadBinary(CVESKBinaryData& blob);

    // Raises the read error with its log line.
    [[noreturn]] static void FailRead();

  private:
    int32_t m_position = 0;
};

namespace vesk {

// Blob <-> wide string: code units plus terminator, each unit as two bytes LE.
void WideStringToBlob(const std::wstring& text, CVESKBinaryData& blob);
// Text up to the first 0x0000 unit, or up to the blob's end when it has none.
std::wstring BlobToWideString(const CVESKBinaryData& blob);
// Byte count of the blob WideStringToBlob makes (2 x (units + 1)).
int64_t WideStringBlobSize(const std::wstring& text) noexcept;

// A wide string list blob: count, the strings with terminators, 4 trailing zero
// bytes. Unpacking appends to `out` only when the whole list lies inside the
// blob and has at most kMaxListElements strings; otherwise it raises the
// stream's read error and leaves `out` alone.
// (Each string costs its holder far more than its two-byte terminator on the
// wire: the bound keeps a reader's memory near the size of the body.)
inline constexpr uint32_t kMaxListElements = 1u << 20;
void WideStringListToBlob(const std::vector<std::wstring>& list, CVESKBinaryData& blob);
void AppendWideStringListFromBlob(const CVESKBinaryData& blob, std::vector<std::wstring>& out);
int64_t WideStringListBlobSize(const std::vector<std::wstring>& list) noexcept;

using zozad::LoadLE32;
using zozad::StoreLE32;

}  // namespace vesk
