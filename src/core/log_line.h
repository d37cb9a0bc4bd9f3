#pragma once
// The text of one log line, built from its fixed pieces. Pure logic: the
// caller supplies the clock, the ids and the already formatted message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace logging {

// Units of the line buffer, terminator included; a line holds at most one less.
inline constexpr size_t kLineBufferUnits = 20481;

struct LogTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Everything of a line except the caller's message.
struct LineFields {
    uint32_t level = 0;  // bits 0-15 of the level word
    LogTime time;
    uint32_t processId = 0;
    uint32_t threadId = 0;
    std::wstring_view sessionText;  // empty: no "S:" piece
    std::wstring_view contextText;  // empty: "Empty!"
    const wchar_t* tag = nullptr;   // null: no tag piece
    int32_t sourceLine = 0;         // <= 0: no "LN:" piece
    int32_t errorCode = 0;          // <= 0: no ", E:" piece
};

// A fixed-capacity buffer that cuts whatever does not fit, like printf into
// the remaining room of a buffer.
class LineBuffer {
  public:
    explicit LineBuffer(size_t units = kLineBufferUnits);
    void Append(std::wstring_view text);
    // Room left for text (the terminator's unit excluded).
    size_t Room() const noexcept { return capacity_ - used_; }
    // For formatters that write in place: the tail has Room() units plus one
    // for a terminator; Commit then counts what was written.
    wchar_t* Tail() noexcept { return units_.data() + used_; }
    void Commit(size_t units) noexcept { used_ += units < Room() ? units : Room(); }
    std::wstring_view Text() const noexcept { return {units_.data(), used_}; }
    size_t Size() const noexcept { return used_; }

  private:
    size_t capacity_;
    size_t used_ = 0;
    std::wstring units_;  // capacity_ + 1 units, allocated once
};

// Pieces before the caller's message: level, time, process, thread, session,
// context, tag and source line.
void AppendLineHead(LineBuffer& buffer, const LineFields& fields);
// The piece after it: ", E:0x%x" for a positive error code.
void AppendLineTail(LineBuffer& buffer, int32_t errorCode);

// True when `text` holds a character a log line must not carry as it is:
// a control character (C0, DEL, C1) or a line or paragraph separator.
bool NeedsEscape(std::wstring_view text) noexcept;
// Appends `text` with those characters written as escapes (\r, \n, \t, \xHH,
// \uHHHH), so that text from a caller cannot break or forge a log line.
void AppendEscaped(std::wstring_view text, std::wstring& out);

// Builds the whole line: head, the caller's message, tail. `format(tail, room)`
// writes the message into `tail` (room units plus one for a terminator) and
// returns the units written (more than `room` when cut), or -1 when the format
// is rejected; without `withMessage` it is not called. `message` receives the
// message as it stands in the line, with whatever a log line must not carry
// escaped. False when the format was rejected.
template <class Format>
bool ComposeLine(const LineFields& fields, bool withMessage, Format&& format, std::wstring& line,
                 std::wstring& message) {
    LineBuffer buffer;
    AppendLineHead(buffer, fields);
    const size_t messageStart = buffer.Size();
    if (withMessage) {
        const long long n = format(buffer.Tail(), buffer.Room());
        if (n < 0) return false;
        buffer.Commit(static_cast<size_t>(n));
        const std::wstring_view written = buffer.Text().substr(messageStart);
        if (NeedsEscape(written)) {
            std::wstring escaped;
            AppendEscaped(written, escaped);
            LineBuffer clean;
            AppendLineHead(clean, fields);
            clean.Append(escaped);
            buffer = std::move(clean);
        }
    }
    message.assign(buffer.Text().substr(messageStart));
    AppendLineTail(buffer, fields.errorCode);
    line.assign(buffer.Text());
    return true;
}

// ddmmyyyy-hhmmssmmm, the stamp of a rotated file's name.
std::wstring RotationStamp(const LogTime& time);

}  // namespace logging
