#pragma once
// Shared by the fuzz targets: a check that stops the run with the failed
// property (libFuzzer records the input that caused it), and the reading of
// input bytes as the wire's UTF-16LE units.
#include "core/utf16le.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace fuzz
