/*
 * Produces the bytes of both log formats, plus the file names and pruning choices for a component.
 * A plain line is UTF-16LE followed by CR LF. A scrambled record carries its byte count in front
 * and XORs its body with a keystream that depends only on that count, so a reader can unscramble a
 * prefix before seeing the whole body. The path builders join directory, component, an optional
 * stamp and the extension, and FilesToPrune picks the oldest matching files beyond the limit.
 */
#include "core/log_record.h"

#include "core/little_endian.h"
#include "core/names.h"

#include <algorithm>

namespace logging {

void ApplyKeystream(uint32_t n, std::span<uint8_t> bytes) noexcept {
    // The state starts from the low two bytes of n and the seed, so records of equal length share
    // the same keystream.
    uint8_t s = static_cast<uint8_t>(n ^ (n >> 8) ^ kKeystreamSeed);
    for (uint8_t& b : bytes) {
        // Each byte first steps the 8-bit shift register and is then XORed with the new state;
        // because it is an XOR, a second pass undoes the first.
        s = (s & 1) ? static_cast<uint8_t>((s >> 1) ^ kKeystreamFeedback)
                    : static_cast<uint8_t>(s >> 1);
        b ^= s;
    }
}

std::vector<uint8_t> EncodePlainLine(std::wstring_view line) {
    std::vector<uint8_t> out;
    AppendUtf16Le(line, out);
    AppendUtf16Le(L"\r\n", out);
    return out;
}

std::vector<uint8_t> EncodeScrambledRecord(std::wstring_view line) {
    // n counts bytes, two per UTF-16 unit. The length field is left unscrambled so the reader can
    // read it directly.
    const auto n = static_cast<uint32_t>(zozad::Utf16UnitCount(line) * 2);
    std::vector<uint8_t> out(4);
    zozad::StoreLE32(out.data(), n);
    AppendUtf16Le(line, out);
    ApplyKeystream(n, std::span<uint8_t>(out).subspan(4));
    return out;
}

std::wstring_view LogExtension(bool scrambled) noexcept {
    return scrambled ? L".enl" : L".log";
}

std::wstring CurrentLogPath(std::wstring_view dir, std::wstring_view component, bool scrambled) {
    std::wstring path(dir);
    path += L'\\';
    path += component;
    path += LogExtension(scrambled);
    return path;
}

std::wstring RotatedLogPath(std::wstring_view dir, std::wstring_view component,
                            std::wstring_view stamp, bool scrambled) {
    std::wstring path(dir);
    path += L'\\';
    path += component;
    path += L'-';
    path += stamp;
    path += LogExtension(scrambled);
    return path;
}

std::wstring PruneSearchPattern(std::wstring_view dir, std::wstring_view component,
                                bool scrambled) {
    std::wstring path(dir);
    path += L'\\';
    path += component;
    path += L'*';
    path += LogExtension(scrambled);
    return path;
}

bool IsComponentLogFile(std::wstring_view fileName, std::wstring_view component,
                        std::wstring_view extension) noexcept {
    // The size test rejects names so short that the component prefix and the extension suffix
    // would overlap.
    return fileName.size() >= component.size() + extension.size() &&
           zozad::StartsWithIgnoreCase(fileName, component) &&
           zozad::EndsWithIgnoreCase(fileName, extension);
}

std::vector<size_t> FilesToPrune(std::span<const LogFileInfo> listed, std::wstring_view component,
                                 std::wstring_view extension, int32_t keep) {
    std::vector<size_t> candidates;
    for (size_t i = 0; i < listed.size(); ++i)
        if (IsComponentLogFile(listed[i].name, component, extension)) candidates.push_back(i);
    // A stable sort keeps listing order among equal creation times, so ties go to the file listed
    // first.
    std::stable_sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) {
        return listed[a].creationTime < listed[b].creationTime;
    });
    // Example: 7 candidates with keep = 5 give excess 2, the two oldest files. A negative keep
    // makes excess larger than the count, and the min then caps it at all candidates.
    const int64_t excess = static_cast<int64_t>(candidates.size()) - keep;
    if (excess <= 0) return {};
    candidates.resize(static_cast<size_t>(std::min<int64_t>(excess, candidates.size())));
    return candidates;
}

}  // namespace logging
