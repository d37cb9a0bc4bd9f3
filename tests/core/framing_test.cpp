/*
 * Tests the VESK wire format. It covers the 24-byte message header and its checksum, and bodies
 * written and read through CVESKDataStream. It also covers PackPrimitives and UnpackPrimitives,
 * which walk a PrimitiveEntry list ended by PrimEnd to write or read ints, wide strings, blobs,
 * fixed-size records and string lists. Round trips pack into one message, copy its body bytes into
 * a fresh message built by Received, and unpack from that. Read failures throw
 * vesk::StreamReadError after logging one line and leave the target unchanged. The last tests
 * cover CVESKBinaryData's rules for empty blobs and its reuse of large blocks across threads.
 */
#include "core/utf16le.h"
#include "core/vesk_catalogue.h"
#include "core/vesk_message.h"

#include "log_sink_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using vesk::PrimitiveEntry;
using vesk::VESKMsgHeader;
using Bytes = std::vector<uint8_t>;

// Goes through EncodeHeader, so expectations are on the exact wire bytes rather than on the
// struct.
Bytes HeaderBytes(const VESKMsgHeader& h) {
    uint8_t raw[vesk::kHeaderBytes];
    vesk::EncodeHeader(h, raw);
    return Bytes(raw, raw + sizeof raw);
}

Bytes BodyBytes(const CVESKMessage& m) {
    const auto& b = m.Body();
    // An empty body has no buffer, so a null GetData maps to no bytes.
    return b.GetData() ? Bytes(b.GetData(), b.GetData() + b.GetLength()) : Bytes{};
}

// A message whose body is the given bytes, as if received.
std::unique_ptr<CVESKMessage> Received(const Bytes& body, int32_t id = 1018) {
    VESKMsgHeader h;
    h.MessageId = id;
    h.BodyLength = static_cast<int32_t>(body.size());
    // The buffer comes from CVESKBinaryData::NewBuffer and is handed to CreateMessage with the
    // header, as a received frame would be.
    uint8_t* buffer = CVESKBinaryData::NewBuffer(h.BodyLength);
    if (!body.empty()) std::memcpy(buffer, body.data(), body.size());
    return vesk::CreateMessage(h, h.BodyLength, buffer);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Little-endian bytes of a 32-bit value, used to write blob length prefixes by hand.
Bytes Le(int32_t v) {
    uint8_t b[4];
    vesk::StoreLE32(b, static_cast<uint32_t>(v));
    return Bytes(b, b + 4);
}

// An end marker with no body finalizes to a fixed frame; its only non-zero bytes are the same pair
// in the first and fifth words.
TEST(Framing, EndMarkerIsTheFixedTwentyFourBytes) {
    CVESKMsgRequestEnd end;
    end.FinalizeHeader();
    const Bytes expected = {0xEF, 0x03, 0, 0, 0,    0,    0, 0, 0, 0, 0, 0,
                            0,    0,    0, 0, 0xEF, 0x03, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(HeaderBytes(end.Header()), expected);
    EXPECT_TRUE(BodyBytes(end).empty());
}

TEST(Framing, TwoPassBodyMatchesTheSubKeyExistenceRequest) {
    CVESKMsgConfigIsSubKeyExisted request;
    // The lambda passes BuildBody's commit flag on to every write and issues the same writes
    // whatever its value. Here that is an int 0, "A" as a 4-byte length plus its unit and a zero
    // terminator, and another int 0: 4 + 4 + 4 + 4 = 16 bytes.
    request.BuildBody([](CVESKDataStream& s, bool commit) {
        s.WriteInt(0, commit);
        s.WriteWString(L"A", commit);
        s.WriteInt(0, commit);
    });
    request.FinalizeHeader();
    EXPECT_EQ(HeaderBytes(request.Header()),
              (Bytes{0x7E, 0x04, 0, 0, 0,    0,    0, 0, 0, 0, 0, 0,
                     0x10, 0,    0, 0, 0x9E, 0x04, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(BodyBytes(request), (Bytes{0, 0, 0, 0, 4, 0, 0, 0, 0x41, 0, 0, 0, 0, 0, 0, 0}));
    // After building, the stream position sits at the end of the 16 body bytes.
    EXPECT_EQ(request.Body().GetPosition(), 16);
}

TEST(Framing, FinalizeClearsWord2AndVerifyChecksEveryWord) {
    CVESKMsgGenAck m;
    m.Header().Word1 = 5;
    m.Header().Word2 = 77;
    m.Header().Word5 = -3;
    // FinalizeHeader clears Word2 whatever it held, then writes a checksum that VerifyHeader
    // accepts.
    m.FinalizeHeader();
    EXPECT_EQ(m.Header().Word2, 0);
    EXPECT_TRUE(CVESKMessage::VerifyHeader(m.Header()));

    // VerifyHeader checks the sum over the header as received, Word2 included. A checksum computed
    // as if Word2 were 0 therefore fails once Word2 is non-zero. A negative body length passes as
    // well.
    struct Case {
        const char* name;
        VESKMsgHeader h;
        bool word2InChecksum;
        bool accepted;
    } cases[] = {
        {"word2 set, checksum includes it", {1006, 0, 9, 0, 0, 0}, true, true},
        {"word2 set, checksum computed with 0", {1006, 0, 9, 0, 0, 0}, false, false},
        {"body length enters twice", {1150, 0, 0, 16, 0, 0}, true, true},
        {"sum wraps modulo 2^32", {INT32_MAX, INT32_MAX, 3, 7, 0, INT32_MIN}, true, true},
        {"negative body length still checks", {1006, 0, 0, -1, 0, 0}, true, true},
    };
    for (auto& c : cases) {
        VESKMsgHeader forSum = c.h;
        if (!c.word2InChecksum) forSum.Word2 = 0;
        c.h.Checksum = static_cast<int32_t>(vesk::HeaderChecksum(forSum));
        EXPECT_EQ(CVESKMessage::VerifyHeader(c.h), c.accepted) << c.name;
        VESKMsgHeader tampered = c.h;
        // Flipping one bit of Word5 must break verification in every case.
        tampered.Word5 ^= 1;
        EXPECT_FALSE(CVESKMessage::VerifyHeader(tampered)) << c.name;
    }
    // The worked checksum: 16 XOR (1150 + 16) = 1182.
    EXPECT_EQ(vesk::HeaderChecksum({1150, 0, 0, 16, 0, 0}), 1182u);
}

// Ints are raw 4-byte little-endian two's complement, so -2 is FE FF FF FF; every other kind gets
// a 4-byte length before its bytes. A wide string ends with a zero UTF-16 unit, so an empty one
// has length 2. A list holds a count, each string with its terminator, then four zero bytes: {A,
// B} is 4 + 4 + 4 + 4 = 16, and an empty list is 8.
TEST(Packing, EncodesEachValueKindByteExactly) {
    std::wstring empty;
    std::vector<std::wstring> emptyList;
    std::vector<std::wstring> ab = {L"A", L"B"};
    CVESKBinaryData noBytes;
    int32_t minusTwo = -2;
    const struct {
        const char* name;
        PrimitiveEntry entry;
        Bytes expected;
    } cases[] = {
        {"int", vesk::Prim(vesk::PRIM_INT32, &minusTwo), {0xFE, 0xFF, 0xFF, 0xFF}},
        {"empty wide string", vesk::Prim(vesk::PRIM_WSTRING, &empty), {2, 0, 0, 0, 0, 0}},
        {"empty list",
         vesk::Prim(vesk::PRIM_WSTRING_LIST, &emptyList),
         {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"list A B",
         vesk::Prim(vesk::PRIM_WSTRING_LIST, &ab),
         {16, 0, 0, 0, 2, 0, 0, 0, 0x41, 0, 0, 0, 0x42, 0, 0, 0, 0, 0, 0, 0}},
        {"empty blob", vesk::Prim(vesk::PRIM_BINARY, &noBytes), {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        VESKMsgPrimitives m(1161);
        const PrimitiveEntry list[] = {c.entry, vesk::PrimEnd()};
        EXPECT_EQ(m.PackPrimitives(list), 0) << c.name;
        EXPECT_EQ(BodyBytes(m), c.expected) << c.name;
        EXPECT_EQ(m.Header().BodyLength, static_cast<int32_t>(c.expected.size())) << c.name;
    }
}

TEST(Packing, RoundTripsEveryKindThroughTheWireBytes) {
    int32_t i1 = INT32_MIN;
    std::wstring s1 = L"Zo\u00e9\u4e2d\uffff";
    CVESKBinaryData blob;
    const uint8_t raw[] = {0, 1, 2, 0xFF, 0};
    blob.Assign(sizeof raw, raw);
    vesk::VESKRecord128 r128{L"first", -42, L"second", L"third"};
    vesk::VESKRecord80 r80{L"left", L"right"};
    std::vector<std::wstring> list = {L"", L"x", L"\u00fcber"};
    int32_t skipped = 5;
    // Entry kind 77 is none of the packed kinds. It adds no bytes, has no term in the length
    // below, and is passed over on unpack as well.
    const PrimitiveEntry out[] = {
        vesk::Prim(vesk::PRIM_INT32, &i1),          vesk::Prim(vesk::PRIM_WSTRING, &s1),
        vesk::Prim(vesk::PRIM_BINARY, &blob),       {77, &skipped, 0, 0},
        vesk::Prim(vesk::PRIM_RECORD128, &r128),    vesk::Prim(vesk::PRIM_RECORD80, &r80),
        vesk::Prim(vesk::PRIM_WSTRING_LIST, &list), vesk::PrimEnd()};
    VESKMsgPrimitives sent(7000);
    ASSERT_EQ(sent.PackPrimitives(out), 0);
    // Five UTF-16 units plus a terminator make 12. Records take their fixed 128 or 80 bytes. The
    // list's 8 is its count plus the closing zero word, followed by 2, 4 and 10 bytes for "", "x"
    // and the four-unit string, terminators included.
    EXPECT_EQ(sent.Header().BodyLength,
              4 + (4 + 12) + (4 + 5) + (4 + 128) + (4 + 80) + (4 + 8 + 2 + 4 + 10));

    auto got = Received(BodyBytes(sent), 7000);
    ASSERT_TRUE(got);
    int32_t i2 = 0;
    std::wstring s2;
    CVESKBinaryData blob2;
    vesk::VESKRecord128 r128b;
    vesk::VESKRecord80 r80b;
    // Unpacked list elements are appended, so the existing "kept" stays first.
    std::vector<std::wstring> list2 = {L"kept"};
    const PrimitiveEntry in[] = {
        vesk::Prim(vesk::PRIM_INT32, &i2),           vesk::Prim(vesk::PRIM_WSTRING, &s2),
        vesk::Prim(vesk::PRIM_BINARY, &blob2),       {77, &skipped, 0, 0},
        vesk::Prim(vesk::PRIM_RECORD128, &r128b),    vesk::Prim(vesk::PRIM_RECORD80, &r80b),
        vesk::Prim(vesk::PRIM_WSTRING_LIST, &list2), vesk::PrimEnd()};
    // UnpackPrimitives returns 1 here after reading the whole list; the empty-body test below gets
    // 0.
    EXPECT_EQ(got->UnpackPrimitives(in), 1);
    EXPECT_EQ(i2, INT32_MIN);
    EXPECT_EQ(s2, s1);
    ASSERT_EQ(blob2.GetLength(), 5);
    EXPECT_EQ(0, std::memcmp(blob2.GetData(), raw, sizeof raw));
    EXPECT_EQ(r128b.text1, L"first");
    EXPECT_EQ(r128b.number, -42);
    EXPECT_EQ(r128b.text2, L"second");
    EXPECT_EQ(r128b.text3, L"third");
    EXPECT_EQ(r80b.text1, L"left");
    EXPECT_EQ(r80b.text2, L"right");
    EXPECT_EQ(list2, (std::vector<std::wstring>{L"kept", L"", L"x", L"\u00fcber"}));
    // A position equal to BodyLength shows that every body byte was consumed and none was left
    // over.
    EXPECT_EQ(got->Body().GetPosition(), got->Header().BodyLength);
}

// Host wide strings need not be UTF-16 (wchar_t has 32 bits in the native
// build): a character above U+FFFF goes out as its surrogate pair, in a string
// and in a list alike, and the frame reads back as the same text.
TEST(Packing, TextAboveTheBasicPlaneTravelsAsItsUtf16Units) {
    std::wstring text = L"A\U0001F600z";
    std::vector<std::wstring> list = {text};
    const PrimitiveEntry out[] = {vesk::Prim(vesk::PRIM_WSTRING, &text),
                                  vesk::Prim(vesk::PRIM_WSTRING_LIST, &list), vesk::PrimEnd()};
    VESKMsgPrimitives sent(7000);
    ASSERT_EQ(sent.PackPrimitives(out), 0);
    // FinalizeHeader is needed because the header is then encoded, decoded and verified as a
    // receiver would do it.
    sent.FinalizeHeader();
    // U+1F600 goes out as the surrogate pair D83D DE00, each unit little-endian. The string blob
    // is 4 units plus a terminator = 10 bytes, and the list blob is count 4 + 10 + closing zero
    // word 4 = 18.
    const Bytes units = {0x41, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x7A, 0};
    EXPECT_EQ(BodyBytes(sent),
              Cat({Le(10), units, {0, 0}, Le(18), Le(1), units, {0, 0}, {0, 0, 0, 0}}));

    uint8_t head[vesk::kHeaderBytes];
    vesk::EncodeHeader(sent.Header(), head);
    const VESKMsgHeader received = vesk::DecodeHeader(head);
    ASSERT_TRUE(CVESKMessage::VerifyHeader(received));
    ASSERT_EQ(received.BodyLength, static_cast<int32_t>(BodyBytes(sent).size()));
    auto got = Received(BodyBytes(sent), received.MessageId);
    ASSERT_TRUE(got);
    std::wstring text2;
    std::vector<std::wstring> list2;
    const PrimitiveEntry in[] = {vesk::Prim(vesk::PRIM_WSTRING, &text2),
                                 vesk::Prim(vesk::PRIM_WSTRING_LIST, &list2), vesk::PrimEnd()};
    EXPECT_EQ(got->UnpackPrimitives(in), 1);
    // Compared as UTF-8, so the check holds whether the host wchar_t keeps the character as one
    // unit or as a surrogate pair.
    EXPECT_EQ(zozad::ToUtf8(text2), "A\xF0\x9F\x98\x80z");
    ASSERT_EQ(list2.size(), 1u);
    EXPECT_EQ(zozad::ToUtf8(list2[0]), "A\xF0\x9F\x98\x80z");
}

TEST(Packing, NullListsAndEmptyBodies) {
    VESKMsgPrimitives m(1153);
    // A null list is refused with 1 and writes nothing. A list holding only PrimEnd succeeds with
    // 0 and leaves the body without a buffer.
    EXPECT_EQ(m.PackPrimitives(nullptr), 1);
    EXPECT_EQ(m.Header().BodyLength, 0);
    const PrimitiveEntry none[] = {vesk::PrimEnd()};
    EXPECT_EQ(m.PackPrimitives(none), 0);
    EXPECT_EQ(m.Header().BodyLength, 0);
    EXPECT_EQ(m.Body().GetData(), nullptr);

    int32_t result = -1;
    std::vector<std::wstring> names = {L"old"};
    const PrimitiveEntry in[] = {vesk::Prim(vesk::PRIM_INT32, &result),
                                 vesk::Prim(vesk::PRIM_WSTRING_LIST, &names), vesk::PrimEnd()};
    auto empty = Received({});
    // With no body bytes, unpacking stops at once with 0 and writes neither output; it does not
    // even append to the list.
    EXPECT_EQ(empty->UnpackPrimitives(in), 0);
    EXPECT_EQ(empty->UnpackPrimitives(nullptr), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(names, std::vector<std::wstring>{L"old"});
}

// The body is {1,0,0,0,9,9}. The first ReadInt takes four bytes and gives 1. The second finds only
// two bytes left, so it logs one line, throws, and leaves both the target and position 4
// untouched.
TEST(DataStream, ShortReadsLogAndRaiseWithoutMoving) {
    coretest::LogSinkCapture capture;
    auto m = Received({1, 0, 0, 0, 9, 9});
    int32_t v = 0;
    m->Body().ReadInt(v);
    EXPECT_EQ(v, 1);
    int32_t untouched = 123;
    EXPECT_THROW(m->Body().ReadInt(untouched), vesk::StreamReadError);
    EXPECT_EQ(untouched, 123);
    EXPECT_EQ(m->Body().GetPosition(), 4);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].component, 1);
    EXPECT_EQ(lines[0].levelWord, 0x81300001u);
    EXPECT_EQ(lines[0].tag, L"CVESKDataStream::ReadData");
    EXPECT_EQ(lines[0].message, L"Memory Error in ReadData function.");
    try {
        // A negative count is refused the same way. WideWhat holds only "Memory Error", which is
        // shorter than the logged message.
        m->Body().ReadData(&untouched, -1);
        ADD_FAILURE() << "negative count was read";
    } catch (const vesk::StreamReadError& e) {
        EXPECT_STREQ(e.WideWhat(), L"Memory Error");
    }
}

// ReadBinary reads a 4-byte length and then that many bytes. A length beyond the remaining body, a
// negative length, or a length field that is itself cut short is refused before anything moves:
// the position stays 0 and the target keeps its single byte 7.
TEST(DataStream, ReadBinaryRefusesLengthsBeyondTheBody) {
    const struct {
        const char* name;
        Bytes body;
    } cases[] = {
        {"announces more than follows", Cat({Le(5), {1, 2, 3, 4}})},
        {"announces two gigabytes", Cat({Le(INT32_MAX), {1}})},
        {"negative length", Cat({Le(-4), {1, 2, 3, 4}})},
        {"length cut short", {3, 0}},
    };
    for (const auto& c : cases) {
        coretest::LogSinkCapture capture;
        auto m = Received(c.body);
        CVESKBinaryData target;
        const uint8_t keep[] = {7};
        target.Assign(1, keep);
        EXPECT_THROW(m->Body().ReadBinary(target), vesk::StreamReadError) << c.name;
        EXPECT_EQ(m->Body().GetPosition(), 0) << c.name;
        ASSERT_EQ(target.GetLength(), 1) << c.name;
        EXPECT_EQ(target.GetData()[0], 7) << c.name;
        EXPECT_TRUE(
            capture.Contains(L"CVESKDataStream::ReadData", L"Memory Error in ReadData function."))
            << c.name;
    }
}

// Each bad list blob sits inside a valid outer length. The failure therefore comes from the list's
// own count or terminators, and the exception passes out of UnpackPrimitives.
TEST(Packing, ListAndStringBlobsNeverReadOutsideTheBlob) {
    // Blob contents (each is wrapped in its 4-byte length).
    const struct {
        const char* name;
        // The last blob has 2 * (kMaxListElements + 1) + 4 zero bytes. That gives every counted
        // string its terminator plus the closing zero word, so only the element limit can reject
        // it.
        Bytes blob;
    } badLists[] = {
        {"count larger than the strings", Cat({Le(3), {0x41, 0, 0, 0}})},
        {"huge count", Cat({Le(-1), {0, 0}})},
        {"last string without terminator", Cat({Le(2), {0x41, 0, 0, 0, 0x42, 0}})},
        {"too short for its count", {1, 0}},
        {"more strings than a reader holds",
         Cat({Le(static_cast<int32_t>(vesk::kMaxListElements + 1)),
              Bytes(2 * (vesk::kMaxListElements + 1) + 4, 0)})},
    };
    for (const auto& c : badLists) {
        coretest::LogSinkCapture capture;
        auto m = Received(Cat({Le(static_cast<int32_t>(c.blob.size())), c.blob}));
        std::vector<std::wstring> names = {L"old"};
        const PrimitiveEntry in[] = {vesk::Prim(vesk::PRIM_WSTRING_LIST, &names), vesk::PrimEnd()};
        EXPECT_THROW(m->UnpackPrimitives(in), vesk::StreamReadError) << c.name;
        // A rejected list appends nothing, so names still holds only "old", and each failure logs
        // exactly one line.
        EXPECT_EQ(names, std::vector<std::wstring>{L"old"}) << c.name;
        EXPECT_EQ(capture.Messages(L"CVESKDataStream::ReadData").size(), 1u) << c.name;
    }

    // Wide string blobs are read leniently. Text ends at the first zero unit or at the blob's end,
    // a trailing odd byte is dropped, and an empty blob gives an empty string; in every case the
    // result replaces "old".
    const struct {
        const char* name;
        Bytes blob;
        std::wstring expected;
    } strings[] = {
        {"no terminator", {0x41, 0, 0x42, 0}, L"AB"},
        {"odd byte count", {0x41, 0, 0x42}, L"A"},
        {"stops at first zero", {0x41, 0, 0, 0, 0x42, 0, 0, 0}, L"A"},
        {"empty blob", {}, L""},
    };
    for (const auto& c : strings) {
        auto m = Received(Cat({Le(static_cast<int32_t>(c.blob.size())), c.blob}));
        std::wstring text = L"old";
        const PrimitiveEntry in[] = {vesk::Prim(vesk::PRIM_WSTRING, &text), vesk::PrimEnd()};
        EXPECT_EQ(m->UnpackPrimitives(in), 1) << c.name;
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(Packing, RecordOfTheWrongSizeIsAReadError) {
    auto m = Received(Cat({Le(4), {1, 2, 3, 4}}));
    vesk::VESKRecord80 r{L"keep", L"me"};
    const PrimitiveEntry in[] = {vesk::Prim(vesk::PRIM_RECORD80, &r), vesk::PrimEnd()};
    // A record blob must be exactly the record's size. Four bytes for an 80-byte record throws,
    // and the record keeps its text.
    EXPECT_THROW(m->UnpackPrimitives(in), vesk::StreamReadError);
    EXPECT_EQ(r.text1, L"keep");
}

// A 30-character first field comes back as 20 characters while the second field is unaffected, so
// each field keeps its own place within the 80 bytes.
TEST(Records, FieldsLongerThanTheirSlotAreCut) {
    vesk::VESKRecord80 r{std::wstring(30, L'x'), L"y"};
    uint8_t bytes[80];
    vesk::EncodeRecord(r, bytes);
    const auto back = vesk::DecodeRecord80(bytes);
    EXPECT_EQ(back.text1, std::wstring(20, L'x'));
    EXPECT_EQ(back.text2, L"y");
}

TEST(BinaryData, OperationsFollowTheEmptyBlobRules) {
    CVESKBinaryData b;
    // Allocate returns the length obtained: 0 for a zero or negative request, with no buffer.
    EXPECT_EQ(b.Allocate(0), 0);
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_EQ(b.Allocate(-5), 0);
    const uint8_t src[] = {1, 2, 3};
    b.Assign(3, src);
    ASSERT_EQ(b.GetLength(), 3);
    CVESKBinaryData copy;
    // CopyFrom makes its own buffer (the pointers differ). Copying an empty blob leaves the target
    // empty with a null buffer.
    copy.CopyFrom(b);
    ASSERT_EQ(copy.GetLength(), 3);
    EXPECT_EQ(0, std::memcmp(copy.GetData(), src, 3));
    EXPECT_NE(copy.GetData(), b.GetData());
    copy.CopyFrom(CVESKBinaryData{});
    EXPECT_EQ(copy.GetLength(), 0);
    EXPECT_EQ(copy.GetData(), nullptr);
    // Assign with length 0 also leaves no buffer, whatever source pointer is given.
    b.Assign(0, src);
    EXPECT_EQ(b.GetData(), nullptr);
    uint8_t zeroMe[4] = {1, 2, 3, 4};
    CVESKBinaryData::SecureZero(zeroMe, sizeof zeroMe);
    EXPECT_EQ(zeroMe[0] | zeroMe[1] | zeroMe[2] | zeroMe[3], 0);
}

}  // namespace

namespace {

// Large bodies recycle released blocks; two blobs alive at once must never
// share one, whichever threads allocate and release them.
TEST(BinaryData, LargeBlocksAreNeverHandedOutTwice) {
    // Four threads each keep two large blobs alive at once and fill each with a byte unique to
    // that blob and thread. Each thread yields so others can allocate and release, then samples
    // every 4096th byte; any changed byte means a block was handed out twice.
    constexpr int kThreads = 4;
    std::atomic<int> corrupt{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &corrupt] {
            for (int round = 0; round < 100; ++round) {
                CVESKBinaryData a, b;
                // Sizes vary by round (300 KiB plus 0, 1000 or 2000 bytes, and 8 more for b), so
                // released blocks of differing sizes are requested again.
                const int32_t size = 300 * 1024 + (round % 3) * 1000;
                // An allocation of the wrong size counts as corruption and ends this thread's
                // rounds, since the memsets below would then overrun.
                if (a.Allocate(size) != size || b.Allocate(size + 8) != size + 8) {
                    ++corrupt;
                    return;
                }
                std::memset(a.GetData(), 0x10 + t, static_cast<size_t>(size));
                std::memset(b.GetData(), 0x50 + t, static_cast<size_t>(size) + 8);
                std::this_thread::yield();
                for (int32_t i = 0; i < size; i += 4096)
                    if (a.GetData()[i] != 0x10 + t || b.GetData()[i] != 0x50 + t) ++corrupt;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(corrupt.load(), 0);
}

}  // namespace
