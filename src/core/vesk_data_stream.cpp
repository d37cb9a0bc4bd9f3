#include "core/vesk_data_stream.h"

#include "core/utf16le.h"
#include "core/write_log.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

// ---- CVESKBinaryData --------------------------------------------------------

CVESKBinaryData::~CVESKBinaryData() {
    if (m_data) SecureZero(m_data, static_cast<size_t>(m_length));
    Release();
}

// Large blocks come from fresh pages on every allocation, and first touches of
// those pages cost more than the copy itself. A released large block is
// therefore kept (at most two, each at most a little over 2 MiB) and handed to
// the next request of nearly the same size. Every block carries its capacity in
// a small prefix.
namespace {

constexpr size_t kPrefix = 16;  // keeps the bytes 16-byte aligned
constexpr int32_t kSpareMin = 256 * 1024;
constexpr int32_t kSpareMax = 2 * 1024 * 1024 + 4096;
constexpr int32_t kSpareSlack = 4096;  // a spare is reused only when nearly exact

struct SpareBlocks {
    std::mutex lock;
    uint8_t* slots[2] = {};
    bool closed = false;  // after unload cleanup, blocks go straight back
};
SpareBlocks& Spares() {
    static SpareBlocks* spares = new SpareBlocks;  // outlives every static blob
    return *spares;
}
int32_t CapacityOf(const uint8_t* block) noexcept {
    int32_t cap;
    std::memcpy(&cap, block, sizeof cap);
    return cap;
}
struct SpareCleanup {
    ~SpareCleanup() {
        SpareBlocks& s = Spares();
        std::lock_guard guard(s.lock);
        s.closed = true;
        for (uint8_t*& slot : s.slots) std::free(std::exchange(slot, nullptr));
    }
} g_spareCleanup;

}  // namespace

uint8_t* CVESKBinaryData::NewBuffer(int32_t n) noexcept {
    if (n <= 0) return nullptr;
    if (n >= kSpareMin && n <= kSpareMax) {
        SpareBlocks& s = Spares();
        std::lock_guard guard(s.lock);
        for (uint8_t*& slot : s.slots) {
            if (slot && CapacityOf(slot) >= n && CapacityOf(slot) - n <= kSpareSlack)
                return std::exchange(slot, nullptr) + kPrefix;
        }
    }
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n) + kPrefix));
    if (!block) return nullptr;
    std::memcpy(block, &n, sizeof n);
    return block + kPrefix;
}

void CVESKBinaryData::FreeBuffer(uint8_t* buffer) noexcept {
    if (!buffer) return;
    uint8_t* block = buffer - kPrefix;
    const int32_t cap = CapacityOf(block);
    if (cap >= kSpareMin && cap <= kSpareMax) {
        SpareBlocks& s = Spares();
        std::lock_guard guard(s.lock);
        if (!s.closed) {
            for (uint8_t*& slot : s.slots) {
                if (!slot) {
                    slot = block;
                    return;
                }
            }
        }
    }
    std::free(block);
}

void CVESKBinaryData::SecureZero(void* p, size_t n) noexcept {
    if (!p || n == 0) return;
    std::memset(p, 0, n);
#if defined(__GNUC__) || defined(__clang__)
    // The barrier tells the compiler the zeroed memory is still read.
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) v[i] = 0;
#endif
}

void CVESKBinaryData::Release() noexcept {
    FreeBuffer(m_data);
    m_data = nullptr;
    m_length = 0;
}

int32_t CVESKBinaryData::Allocate(int32_t n) noexcept {
    Release();
    if (n <= 0) return 0;
    m_data = NewBuffer(n);
    if (m_data) m_length = n;
    return m_length;
}

void CVESKBinaryData::Attach(int32_t n, uint8_t* buffer) noexcept {
    Release();
    if (n <= 0 || !buffer) {
        FreeBuffer(buffer);
        return;
    }
    m_data = buffer;
    m_length = n;
}

uint8_t* CVESKBinaryData::Detach() noexcept {
    uint8_t* p = m_data;
    m_data = nullptr;
    m_length = 0;
    return p;
}

void CVESKBinaryData::Assign(int32_t n, const void* source) noexcept {
    if (n <= 0 || !source) {
        Release();
        return;
    }
    if (Allocate(n) == n) std::memcpy(m_data, source, static_cast<size_t>(n));
}

void CVESKBinaryData::CopyFrom(const CVESKBinaryData& other) noexcept {
    if (&other == this) return;
    Assign(other.m_length, other.m_data);
}

// ---- CVESKDataStream --------------------------------------------------------

int32_t CVESKDataStream::WriteData(const void* source, int32_t n, bool commit) noexcept {
    if (n <= 0) return 0;  // a negative count moves nothing
    if (commit && m_data && m_position >= 0 && m_length - m_position >= n && source)
        std::memcpy(m_data + m_position, source, static_cast<size_t>(n));
    m_position += n;
    return n;
}

int32_t CVESKDataStream::WriteInt(int32_t value, bool commit) noexcept {
    uint8_t bytes[4];
    vesk::StoreLE32(bytes, static_cast<uint32_t>(value));
    return WriteData(bytes, 4, commit);
}

int32_t CVESKDataStream::WriteBinary(const CVESKBinaryData& blob, bool commit) noexcept {
    const int32_t n = blob.GetLength();
    WriteInt(n, commit);
    WriteData(blob.GetData(), n, commit);
    return 4 + n;
}

int32_t CVESKDataStream::WriteWString(const std::wstring& text, bool commit) {
    const int64_t size = vesk::WideStringBlobSize(text);
    if (size > std::numeric_limits<int32_t>::max() - 4)
        throw std::length_error("wide string too long for a message body");
    if (!commit) {
        m_position += 4 + static_cast<int32_t>(size);
        return 4 + static_cast<int32_t>(size);
    }
    CVESKBinaryData scratch;
    vesk::WideStringToBlob(text, scratch);
    return WriteBinary(scratch, true);
}

void CVESKDataStream::FailRead() {
    WriteLog(logging::kVESKAccess, logging::kErrorWord, 0, __LINE__, L"CVESKDataStream::ReadData",
             L"Memory Error in ReadData function.");
    throw vesk::StreamReadError();
}

int32_t CVESKDataStream::ReadData(void* target, int32_t n) {
    // Remaining bytes by subtraction, which cannot overflow.
    if (!m_data || n < 0 || m_position < 0 || m_position > m_length || m_length - m_position < n)
        FailRead();
    if (n > 0) std::memcpy(target, m_data + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
}

int32_t CVESKDataStream::ReadInt(int32_t& value) {
    uint8_t bytes[4];
    ReadData(bytes, 4);
    value = static_cast<int32_t>(vesk::LoadLE32(bytes));
    return 4;
}

int32_t CVESKDataStream::ReadBinary(CVESKBinaryData& blob) {
    int32_t n = 0;
    const int32_t start = m_position;
    ReadInt(n);
    if (n < 0 || m_length - m_position < n) {
        m_position = start;
        FailRead();
    }
    if (blob.Allocate(n) != n) {
        // Out of memory for bytes that are present: reported as the read error so
        // the reply readers handle it like any unreadable reply.
        m_position = start;
        FailRead();
    }
    if (n > 0) ReadData(blob.GetData(), n);
    return 4 + n;
}

// ---- wide strings -----------------------------------------------------------

namespace vesk {

int64_t WideStringBlobSize(const std::wstring& text) noexcept {
    return 2 * (static_cast<int64_t>(zozad::Utf16UnitCount(text)) + 1);
}

// The text's units and a zero unit; returns the end of what it wrote.
static uint8_t* PutUnits(uint8_t* p, const std::wstring& text) noexcept {
    p += 2 * zozad::PutUtf16Le(text, p);
    zozad::StoreUtf16Unit(p, 0);
    return p + 2;
}

void WideStringToBlob(const std::wstring& text, CVESKBinaryData& blob) {
    const int64_t size = WideStringBlobSize(text);
    if (size > std::numeric_limits<int32_t>::max())
        throw std::length_error("wide string too long for a blob");
    if (blob.Allocate(static_cast<int32_t>(size)) != size) throw std::bad_alloc();
    PutUnits(blob.GetData(), text);
}

// Units from [p, end) up to the first zero unit; *next is set past the terminator,
// or to null when the text runs to the end without one.
static std::wstring TakeUnits(const uint8_t* p, const uint8_t* end, const uint8_t** next) {
    const size_t available = static_cast<size_t>(end - p) / 2;
    const size_t units = zozad::Utf16LeZeroIndex(p, available);
    if (next) *next = units < available ? p + 2 * (units + 1) : nullptr;
    return zozad::Utf16LeToWide(p, 2 * units);
}

std::wstring BlobToWideString(const CVESKBinaryData& blob) {
    if (!blob.GetData() || blob.GetLength() <= 0) return {};
    return TakeUnits(blob.GetData(), blob.GetData() + blob.GetLength(), nullptr);
}

int64_t WideStringListBlobSize(const std::vector<std::wstring>& list) noexcept {
    int64_t size = 8;
    for (const auto& s : list) size += WideStringBlobSize(s);
    return size;
}

void WideStringListToBlob(const std::vector<std::wstring>& list, CVESKBinaryData& blob) {
    const int64_t size = WideStringListBlobSize(list);
    if (size > std::numeric_limits<int32_t>::max())
        throw std::length_error("wide string list too long for a blob");
    if (blob.Allocate(static_cast<int32_t>(size)) != size) throw std::bad_alloc();
    uint8_t* p = blob.GetData();
    StoreLE32(p, static_cast<uint32_t>(list.size()));
    p += 4;
    for (const auto& s : list) p = PutUnits(p, s);
    StoreLE32(p, 0);  // the trailing four bytes carry nothing
}

void AppendWideStringListFromBlob(const CVESKBinaryData& blob, std::vector<std::wstring>& out) {
    if (!blob.GetData() || blob.GetLength() <= 0) return;
    const uint8_t* p = blob.GetData();
    const uint8_t* end = p + blob.GetLength();
    if (end - p < 4) CVESKDataStream::FailRead();
    const uint32_t count = LoadLE32(p);
    p += 4;
    // Each string needs at least its two-byte terminator: reject an impossible
    // (or an unreasonably large) count before reserving anything for it.
    if (count > kMaxListElements || count > static_cast<uint64_t>(end - p) / 2)
        CVESKDataStream::FailRead();
    std::vector<std::wstring> parsed;
    parsed.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* next = nullptr;
        parsed.push_back(TakeUnits(p, end, &next));
        if (!next) CVESKDataStream::FailRead();
        p = next;
    }
    out.insert(out.end(), std::make_move_iterator(parsed.begin()),
               std::make_move_iterator(parsed.end()));
}

}  // namespace vesk
