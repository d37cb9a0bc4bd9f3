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

// One target of each type per entry; PRIM_END here is an unknown type that
// unpacking skips.
struct Targets {
    std::vector<int32_t> ints;
    std::vector<std::wstring> texts;
    std::vector<std::unique_ptr<CVESKBinaryData>> blobs;
    std::vector<VESKRecord128> r128;
    std::vector<VESKRecord80> r80;
    std::vector<std::vector<std::wstring>> lists;
    std::vector<int32_t> unknown;
    std::vector<PrimitiveEntry> entries;

    explicit Targets(const std::vector<PrimitiveType>& types) {
        const size_t n = types.size();
        ints.resize(n);
        texts.resize(n);
        for (size_t i = 0; i < n; ++i) blobs.push_back(std::make_unique<CVESKBinaryData>());
        r128.resize(n);
        r80.resize(n);
        lists.resize(n);
        unknown.resize(n);
        for (size_t i = 0; i < n; ++i) entries.push_back(Prim(types[i], Target(types[i], i)));
        entries.push_back(PrimEnd());
    }
    void* Target(PrimitiveType t, size_t i) {
        switch (t) {
            case PRIM_INT32:
                return &ints[i];
            case PRIM_WSTRING:
                return &texts[i];
            case PRIM_BINARY:
                return blobs[i].get();
            case PRIM_RECORD128:
                return &r128[i];
            case PRIM_RECORD80:
                return &r80[i];
            case PRIM_WSTRING_LIST:
                return &lists[i];
            default:
                return &unknown[i];
        }
    }
};

bool SameBlob(const CVESKBinaryData& a, const CVESKBinaryData& b) {
    return a.GetLength() == b.GetLength() &&
           (a.GetLength() == 0 || std::memcmp(a.GetData(), b.GetData(), a.GetLength()) == 0);
}

bool Same(const Targets& a, const Targets& b, const std::vector<PrimitiveType>& types) {
    for (size_t i = 0; i < types.size(); ++i) {
        switch (types[i]) {
            case PRIM_INT32:
                if (a.ints[i] != b.ints[i]) return false;
                break;
            case PRIM_WSTRING:
                if (a.texts[i] != b.texts[i]) return false;
                break;
            case PRIM_BINARY:
                if (!SameBlob(*a.blobs[i], *b.blobs[i])) return false;
                break;
            case PRIM_RECORD128:
                if (a.r128[i].text1 != b.r128[i].text1 || a.r128[i].number != b.r128[i].number ||
                    a.r128[i].text2 != b.r128[i].text2 || a.r128[i].text3 != b.r128[i].text3)
                    return false;
                break;
            case PRIM_RECORD80:
                if (a.r80[i].text1 != b.r80[i].text1 || a.r80[i].text2 != b.r80[i].text2)
                    return false;
                break;
            case PRIM_WSTRING_LIST:
                if (a.lists[i] != b.lists[i]) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

// A body buffer as the receiver makes it: NewBuffer of n bytes, or null for 0.
uint8_t* BodyCopy(const uint8_t* p, int32_t n) {
    if (n <= 0) return nullptr;
    uint8_t* body = CVESKBinaryData::NewBuffer(n);
    FUZZ_CHECK(body != nullptr);
    std::memcpy(body, p, static_cast<size_t>(n));
    return body;
}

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

    auto message = CreateMessage(header, n, BodyCopy(bodyStart, n));
    FUZZ_CHECK((message == nullptr) == (ClassifyMessageId(header.MessageId) == IdKind::Unknown));
    if (!message) return 0;
    FUZZ_CHECK(message->GetMessageId() == header.MessageId);
    FUZZ_CHECK(message->Body().GetLength() == n);
    FUZZ_CHECK(message->Body().GetPosition() == 0);

    Targets first(types);
    try {
        const int32_t r = message->UnpackPrimitives(first.entries.data());
        FUZZ_CHECK(r == (n > 0 ? 1 : 0));
    } catch (const StreamReadError&) {
        FUZZ_CHECK(message->Body().GetPosition() <= n);
        return 0;
    }
    FUZZ_CHECK(message->Body().GetPosition() <= n);

    // What was read packs again and reads back the same.
    VESKMsgPrimitives repacked(header.MessageId);
    FUZZ_CHECK(repacked.PackPrimitives(first.entries.data()) == 0);
    Targets second(types);
    repacked.Body().SetPosition(0);  // packing leaves it at the end
    if (repacked.Body().GetLength() > 0) {
        FUZZ_CHECK(repacked.UnpackPrimitives(second.entries.data()) == 1);
        FUZZ_CHECK(repacked.Body().GetPosition() == repacked.Body().GetLength());
        FUZZ_CHECK(Same(first, second, types));
    }
    return 0;
}
