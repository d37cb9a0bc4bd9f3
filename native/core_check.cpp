// End-to-end check of the natively built core: a frame, typed values and both
// log formats go out as bytes and come back. Host wide strings need not be
// UTF-16, so the wire bytes of a character above U+FFFF are checked exactly.
// Exits non-zero on the first kind of mismatch it finds, after reporting all.
#include "core/config_data.h"
#include "core/config_inf.h"
#include "core/log_file_parser.h"
#include "core/log_record.h"
#include "core/names.h"
#include "core/utf16le.h"
#include "core/vesk_data_stream.h"
#include "core/vesk_message.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Counts failed checks across all groups; main reads it only after every group has run, so one
// failure never hides later ones.
int g_failures = 0;

// Reports a failed expectation on stderr and returns, so the remaining checks still run; `what`
// names the property that did not hold.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "core_check: FAILED: %s\n", what);
        ++g_failures;
    }
}

// "A", U+1F600, "z": four UTF-16 units on every platform.
// (A surrogate pair where wchar_t has 16 bits, one code point where it has 32.)
const std::wstring kWideText = L"A\U0001F600z";
// Eight bytes, two per unit with the low byte first, which matches the unit count of 4 checked in
// CheckUtf16.
const std::vector<uint8_t> kWideTextBytes = {0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x7A, 0x00};
// Strings are compared through this UTF-8 form, which is the same whatever the width of wchar_t.
const std::string kWideTextUtf8 = "A\xF0\x9F\x98\x80z";

// Checks encoding, unit count, decoding and direct conversion, each against a fixed expected
// value, so two matching mistakes in encode and decode cannot cancel out.
void CheckUtf16() {
    std::vector<uint8_t> bytes;
    // The vector starts empty, so the whole result is exactly what AppendUtf16Le appended.
    zozad::AppendUtf16Le(kWideText, bytes);
    Check(bytes == kWideTextBytes, "wide text encodes to its UTF-16LE units");
    Check(zozad::Utf16UnitCount(kWideText) == 4, "unit count of wide text");
    const std::wstring back = zozad::Utf16LeToWide(bytes.data(), bytes.size());
    Check(zozad::ToUtf8(back) == kWideTextUtf8, "units read back give the same UTF-8");
    Check(zozad::ToUtf8(kWideText) == kWideTextUtf8, "wide text to UTF-8");
}

void CheckFrame() {
    int32_t number = -5;
    std::wstring text = kWideText;
    // The empty middle element checks that an empty string survives inside a list.
    std::vector<std::wstring> list = {L"HKLM", L"", L"Software\\Orvantis"};
    // text2 is never set, so the unpacked record is expected to carry it back empty.
    vesk::VESKRecord128 record;
    record.text1 = L"record";
    record.number = 77;
    record.text3 = L"third";
    vesk::PrimitiveEntry out[] = {vesk::Prim(vesk::PRIM_INT32, &number),
                                  vesk::Prim(vesk::PRIM_WSTRING, &text),
                                  vesk::Prim(vesk::PRIM_WSTRING_LIST, &list),
                                  vesk::Prim(vesk::PRIM_RECORD128, &record), vesk::PrimEnd()};
    // The id is checked after the round trip, against a receiver built with id 0.
    VESKMsgPrimitives sent(1234);
    Check(sent.PackPrimitives(out) == 0, "message packs");
    // Runs after packing; the checks below expect the header to carry the packed body's length and
    // a checksum that verifies.
    sent.FinalizeHeader();

    // The frame as it travels: header words, then the body.
    uint8_t head[vesk::kHeaderBytes];
    vesk::EncodeHeader(sent.Header(), head);
    std::vector<uint8_t> wire(std::begin(head), std::end(head));
    const CVESKDataStream& body = sent.Body();
    wire.insert(wire.end(), body.GetData(), body.GetData() + body.GetLength());

    // The string entry: byte count 10, then the units and a zero unit.
    const std::vector<uint8_t> stringEntry = {0x0A, 0,    0,    0,    0x41, 0x00, 0x3D,
                                              0xD8, 0x00, 0xDE, 0x7A, 0x00, 0x00, 0x00};
    // The int32 entry takes the 4 bytes after the header, so the string starts there. Its count of
    // 10 is 4 units × 2 bytes plus 2 for the zero unit. The strict size test also keeps memcmp
    // inside the buffer, since the list and record entries follow.
    Check(wire.size() > vesk::kHeaderBytes + 4 + stringEntry.size() &&
              std::memcmp(wire.data() + vesk::kHeaderBytes + 4, stringEntry.data(),
                          stringEntry.size()) == 0,
          "string entry has its wire bytes");

    // Decodes from the transmitted bytes, not from sent.Header(), so the header's encoding is
    // covered too.
    std::memcpy(head, wire.data(), sizeof head);
    const vesk::VESKMsgHeader received = vesk::DecodeHeader(head);
    Check(CVESKMessage::VerifyHeader(received), "received header verifies");
    Check(received.BodyLength == static_cast<int32_t>(wire.size() - vesk::kHeaderBytes),
          "header carries the body length");
    // Changing one word must break verification, which shows that the checksum covers Word5.
    vesk::VESKMsgHeader tampered = received;
    ++tampered.Word5;
    Check(!CVESKMessage::VerifyHeader(tampered), "changed header word fails the checksum");

    // The body is copied out of the wire into a buffer of exactly BodyLength bytes, the way a
    // receiver gets it.
    uint8_t* buffer = CVESKBinaryData::NewBuffer(received.BodyLength);
    std::memcpy(buffer, wire.data() + vesk::kHeaderBytes, static_cast<size_t>(received.BodyLength));
    // Built with id 0, so an id of 1234 afterwards can only have come from the received header.
    VESKMsgPrimitives got(0);
    got.AttachBody(received, received.BodyLength, buffer);
    int32_t number2 = 0;
    std::wstring text2;
    std::vector<std::wstring> list2;
    vesk::VESKRecord128 record2;
    vesk::PrimitiveEntry in[] = {vesk::Prim(vesk::PRIM_INT32, &number2),
                                 vesk::Prim(vesk::PRIM_WSTRING, &text2),
                                 vesk::Prim(vesk::PRIM_WSTRING_LIST, &list2),
                                 vesk::Prim(vesk::PRIM_RECORD128, &record2), vesk::PrimEnd()};
    // A successful unpack here returns 1, while a successful pack returned 0.
    Check(got.UnpackPrimitives(in) == 1, "message unpacks");
    Check(got.GetMessageId() == 1234, "message id survives");
    Check(number2 == number, "int survives");
    Check(zozad::ToUtf8(text2) == kWideTextUtf8, "string survives");
    Check(list2 == list, "string list survives");
    Check(record2.text1 == record.text1 && record2.number == 77 && record2.text2.empty() &&
              record2.text3 == record.text3,
          "record survives");
}

// Each text must parse to its expected type and print back to exactly the same characters.
void CheckTypedValues() {
    struct Case {
        const wchar_t* text;
        Device::Config::ConfigInfDataType type;
    };
    const Case cases[] = {
        {L"Int:-7", Device::Config::kConfigInfInt},
        {L"String:a b\\c", Device::Config::kConfigInfString},
        {L"Binary:1 0 255", Device::Config::kConfigInfBinary},
        {L"MultiString:a#*#b#*#", Device::Config::kConfigInfMultiString},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Device::Config::CConfigInfData> value;
        const bool parsed =
            Device::Config::ParseConfigInfData(c.text, value) == Device::Config::kConfigOk;
        Check(parsed && value && value->GetDataType() == c.type && value->ToString() == c.text,
              "typed value text round trip");
    }
    // The unknown-prefix text must be refused and must leave `value` null.
    std::unique_ptr<Device::Config::CConfigInfData> value;
    Check(Device::Config::ParseConfigInfData(L"Float:1", value) ==
                  Device::Config::kConfigUnknownPrefix &&
              !value,
          "unknown prefix refused");
}

// Writes the byte order mark followed by both lines in the chosen encoding, feeds the file in one
// piece, then finishes. It expects exactly two line items whose text matches.
void CheckLogFile(bool scrambled) {
    const std::wstring lines[] = {
        L"L:1, [2024-01-02 03:04:05:006], , P:1, T:2, {Empty!}, " + kWideText,
        L"Log file continues in X.log"};
    // The mark is two bytes long, which is why the first line is expected at offset 2.
    std::vector<uint8_t> file(std::begin(logging::kByteOrderMark),
                              std::end(logging::kByteOrderMark));
    for (const std::wstring& line : lines) {
        const std::vector<uint8_t> bytes =
            scrambled ? logging::EncodeScrambledRecord(line) : logging::EncodePlainLine(line);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    logging::LogFileParser parser(scrambled ? logging::LogFileFormat::kScrambled
                                            : logging::LogFileFormat::kPlain);
    parser.Feed(file);
    parser.Finish();
    const std::vector<logging::LogReadItem> items = parser.TakeItems();
    bool same = items.size() == 2;
    for (size_t i = 0; same && i < 2; ++i)
        same = items[i].kind == logging::LogReadItem::Kind::kLine &&
               zozad::ToUtf8(items[i].text) == zozad::ToUtf8(lines[i]);
    Check(same, scrambled ? "scrambled log records read back" : "plain log lines read back");
    // Offsets count file bytes, including the mark.
    Check(!items.empty() && items[0].offset == 2, "first line starts after the byte order mark");
}

void CheckNames() {
    Check(zozad::EqualsIgnoreCase(L"HKEY_Local_Machine", L"hkey_local_machine"),
          "names equal in any case");
    Check(!zozad::EqualsIgnoreCase(L"user", L"users"), "longer name differs");
    // The upper-case name and extension must still match the mixed-case component and the
    // lower-case extension.
    Check(logging::IsComponentLogFile(L"KEYWARDEN-01022024-030405006.ENL", L"Keywarden", L".enl"),
          "component file matched in any case");
    // An extension that only begins with the expected one must not match.
    Check(!logging::IsComponentLogFile(L"Keywarden.enlx", L"Keywarden", L".enl"),
          "other extension refused");
}

// A store operation answers with its failure result for every kind of
// resource exhaustion, instead of ending the host process.
void CheckStoreBoundary() {
    using Device::Config::StoreBoundary;
    // Differs from the success value 3, so the two outcomes cannot be confused.
    const int kFailed = -7;
    Check(StoreBoundary(kFailed, [] { return 3; }) == 3, "a completed body gives its result");
    Check(StoreBoundary(kFailed, []() -> int { throw std::bad_alloc(); }) == kFailed,
          "out of memory gives the failure result");
    Check(StoreBoundary(kFailed, []() -> int { throw std::length_error("too long"); }) == kFailed,
          "a string too long gives the failure result");
    Check(StoreBoundary(kFailed,
                        []() -> int {
                            // A system_error carrying not_enough_memory is treated as exhaustion,
                            // the same as bad_alloc and length_error.
                            throw std::system_error(
                                std::make_error_code(std::errc::not_enough_memory));
                        }) == kFailed,
          "a mutex the runtime cannot set up gives the failure result");
}

}  // namespace

// Runs every group in order, then exits 1 if any check failed. Otherwise it prints the size of
// wchar_t, which shows which width the run covered.
int main() {
    CheckUtf16();
    CheckFrame();
    CheckTypedValues();
    CheckLogFile(false);
    CheckLogFile(true);
    CheckNames();
    CheckStoreBoundary();
    if (g_failures != 0) return 1;
    std::printf("core_check: native core links and round-trips (wchar_t of %zu bytes)\n",
                sizeof(wchar_t));
    return 0;
}
