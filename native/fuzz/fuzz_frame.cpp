// A received frame: header check, the factory, then the body unpacked into an
// entry list the input chooses. Input: one byte n, n entry-type bytes, then
// the frame as it arrives (24 header bytes, the body).
//
// Whatever the body holds, a value it yields must survive being packed and
// read again unchanged, and a short body must raise the stream's read error
// rather than read past the buffer.
#include "core/vesk_catalogue.h"
#include "core/vesk_message.h"
#include "fuzz_support.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace vesk;

constexpr PrimitiveType kTypes[] = {PRIM_INT32,    PRIM_WSTRING,      PRIM_BINARY, PRIM_RECORD128,
                                    PRIM_RECORD80, PRIM_WSTRING_LIST, PRIM_END};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    std::vector<PrimitiveType> types(in.Byte() % 9);
    for (auto& t : types) t = kTypes[in.Byte() % std::size(kTypes)];
    size_t got = 0;
    const uint8_t* raw = in.Take(kHeaderBytes, got);
    if (got < static_cast<size_t>(kHeaderBytes)) return 0;
    uint8_t wire[kHeaderBytes];
    std::memcpy(wire, raw, sizeof wire);
    size_t bodyBytes = 0;
    const uint8_t* bodyStart = in.Take(in.Left(), bodyBytes);

    // The header words come back to the same bytes, and the check accepts
    // exactly the headers whose checksum word is right.
    VESKMsgHeader header = DecodeHeader(wire);
    uint8_t again[kHeaderBytes];
    EncodeHeader(header, again);
    FUZZ_CHECK(std::memcmp(again, wire, sizeof wire) == 0);
    const bool verified = CVESKMessage::VerifyHeader(header);
    FUZZ_CHECK(verified == (HeaderChecksum(header) == static_cast<uint32_t>(header.Checksum)));

    // A receiver reads BodyLength bytes after a verified header; an input that
    // does not match is made to match, so that the later stages always run.
    if (!verified || header.BodyLength < 0 || static_cast<size_t>(header.BodyLength) != bodyBytes) {
        header.BodyLength = static_cast<int32_t>(bodyBytes);
        header.Checksum = static_cast<int32_t>(HeaderChecksum(header));
        FUZZ_CHECK(CVESKMessage::VerifyHeader(header));
    }
    const int32_t n = header.BodyLength;

    auto message = CreateMessage(header, n, fuzz::BodyCopy(bodyStart, static_cast<size_t>(n)));
    FUZZ_CHECK((message == nullptr) == (ClassifyMessageId(header.MessageId) == IdKind::Unknown));
    if (!message) return 0;
    FUZZ_CHECK(message->GetMessageId() == header.MessageId);
    FUZZ_CHECK(message->Body().GetLength() == n);
    FUZZ_CHECK(message->Body().GetPosition() == 0);

    fuzz::PrimitiveSlots first(types);
    const auto firstEntries = first.Entries();
    try {
        const int32_t r = message->UnpackPrimitives(firstEntries.data());
        FUZZ_CHECK(r == (n > 0 ? 1 : 0));
    } catch (const StreamReadError&) {
        FUZZ_CHECK(message->Body().GetPosition() <= n);
        return 0;
    }
    FUZZ_CHECK(message->Body().GetPosition() <= n);

    // What was read packs again and reads back the same.
    VESKMsgPrimitives repacked(header.MessageId);
    FUZZ_CHECK(repacked.PackPrimitives(firstEntries.data()) == 0);
    fuzz::PrimitiveSlots second(types);
    const auto secondEntries = second.Entries();
    repacked.Body().SetPosition(0);  // packing leaves it at the end
    if (repacked.Body().GetLength() > 0) {
        FUZZ_CHECK(repacked.UnpackPrimitives(secondEntries.data()) == 1);
        FUZZ_CHECK(repacked.Body().GetPosition() == repacked.Body().GetLength());
        FUZZ_CHECK(first.SameAs(second));
    }
    return 0;
}
