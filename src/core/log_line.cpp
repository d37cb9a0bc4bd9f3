/*
 * Builds the text of a log line in a fixed-size buffer that cuts whatever does not fit, and
 * escapes control characters in caller text. The head pieces are appended in a fixed order, each
 * number formatted through a small swprintf buffer, and the tail adds the error code. ComposeLine
 * combines these around the caller's message.
 */
#include "core/log_line.h"

#include "core/shown_text.h"

#include <cwchar>

namespace logging {
namespace {

// Formats a short fixed piece; numbers only, so 64 units always suffice.
template <class... Args>
void AppendFormatted(LineBuffer& buffer, const wchar_t* format, Args... args) {
    wchar_t piece[64];
    // A negative swprintf result appends nothing.
    const int n = std::swprintf(piece, 64, format, args...);
    if (n > 0) buffer.Append(std::wstring_view(piece, static_cast<size_t>(n)));
}

}  // namespace

// One unit is reserved for the terminator, so 20481 units leave room for 20480 and 0 units leave
// no room at all.
LineBuffer::LineBuffer(size_t units)
    : capacity_(units > 0 ? units - 1 : 0), units_(capacity_ + 1, L'\0') {}

void LineBuffer::Append(std::wstring_view text) {
    // Only what fits in Room() is copied; the rest of text is dropped.
    const size_t n = text.size() < Room() ? text.size() : Room();
    text.copy(units_.data() + used_, n);
    used_ += n;
}

void AppendLineHead(LineBuffer& buffer, const LineFields& f) {
    AppendFormatted(buffer, L"L:%d, ", static_cast<int>(f.level));
    AppendFormatted(buffer, L"[%04d-%02d-%02d %02d:%02d:%02d:%03d], ", f.time.year, f.time.month,
                    f.time.day, f.time.hour, f.time.minute, f.time.second, f.time.millisecond);
    AppendFormatted(buffer, L", P:%d, ", static_cast<int>(f.processId));
    AppendFormatted(buffer, L"T:%d, ", static_cast<int>(f.threadId));
    if (!f.sessionText.empty()) {
        buffer.Append(L"S:");
        buffer.Append(f.sessionText);
        buffer.Append(L", ");
    }
    buffer.Append(L"{");
    // An empty context is written as "Empty!", so the braces never stand empty.
    buffer.Append(f.contextText.empty() ? std::wstring_view(L"Empty!") : f.contextText);
    buffer.Append(L"}, ");
    if (f.tag) {
        buffer.Append(f.tag);
        buffer.Append(L", ");
    }
    // A source line of zero or less adds no piece.
    if (f.sourceLine > 0) AppendFormatted(buffer, L"LN:%d, ", static_cast<int>(f.sourceLine));
}

void AppendLineTail(LineBuffer& buffer, int32_t errorCode) {
    // The code is printed as unsigned hexadecimal; only positive codes get this far.
    if (errorCode > 0) AppendFormatted(buffer, L", E:0x%x", static_cast<unsigned>(errorCode));
}

std::wstring RotationStamp(const LogTime& t) {
    wchar_t stamp[64];
    // The zero-padded widths give 18 units for in-range fields, which is the shape StampSortKey
    // accepts.
    const int n = std::swprintf(stamp, 64, L"%02d%02d%04d-%02d%02d%02d%03d", t.day, t.month, t.year,
                                t.hour, t.minute, t.second, t.millisecond);
    return n > 0 ? std::wstring(stamp, static_cast<size_t>(n)) : std::wstring();
}

bool NeedsEscape(std::wstring_view text) noexcept {
    for (const wchar_t c : text)
        if (zozad::IsControlCharacter(c)) return true;
    return false;
}

void AppendEscaped(std::wstring_view text, std::wstring& out) {
    out.reserve(out.size() + text.size());
    for (const wchar_t c : text) {
        // CR, LF and tab get short escapes; every other control character goes through
        // AppendUnitEscape.
        if (!zozad::IsControlCharacter(c))
            out += c;
        else if (c == L'\r')
            out += L"\\r";
        else if (c == L'\n')
            out += L"\\n";
        else if (c == L'\t')
            out += L"\\t";
        else
            zozad::AppendUnitEscape(c, out);
    }
}

}  // namespace logging
