// Pack and unpack: values taken from the input are packed into a message,
// sent as wire bytes (header and body), received through the header check and
// the factory, and unpacked into fresh targets; every value must come back
// equal. Texts are drawn without zero units and records within their fields,
// since those are the values the format carries unchanged.
#include "core/vesk_catalogue.h"
#include "core/vesk_message.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace vesk;

std::wstring Text(fuzz::Reader& in, size_t maxUnits) {
    std::wstring s = in.Wide(maxUnits);
    std::replace(s.begin(), s.end(), L'\0', L'?');
    return s;
}

constexpr PrimitiveType kTypes[] = {PRIM_INT32,     PRIM_WSTRING,  PRIM_BINARY,
                                    PRIM_RECORD128, PRIM_RECORD80, PRIM_WSTRING_LIST};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const int32_t id = static_cast<int32_t>(in.U32());
    const size_t n = in.Byte() % 12;
    fuzz::PrimitiveSlots sent(std::vector<PrimitiveType>(n, PRIM_INT32));
    for (size_t i = 0; i < n; ++i) {
        const PrimitiveType t = kTypes[in.Byte() % std::size(kTypes)];
        sent.types[i] = t;
        switch (t) {
            case PRIM_INT32:
                sent.ints[i] = static_cast<int32_t>(in.U32());
                break;
            case PRIM_WSTRING:
                sent.texts[i] = Text(in, 300);
                break;
            case PRIM_BINARY: {
                size_t got = 0;
                const uint8_t* p = in.Take(in.U16() % 600, got);
                sent.blobs[i]->Assign(static_cast<int32_t>(got), p);
                break;
            }
            case PRIM_RECORD128:
                sent.r128[i].text1 = Text(in, 24);
                sent.r128[i].number = static_cast<int32_t>(in.U32());
                sent.r128[i].text2 = Text(in, 19);
                sent.r128[i].text3 = Text(in, 19);
                break;
            case PRIM_RECORD80:
                sent.r80[i].text1 = Text(in, 20);
                sent.r80[i].text2 = Text(in, 20);
                break;
            default:
                for (size_t k = in.Byte() % 8; k > 0; --k) sent.lists[i].push_back(Text(in, 40));
                break;
        }
    }

    // Out as the sender does it.
    VESKMsgPrimitives message(id);
    auto out = sent.Entries();
    FUZZ_CHECK(message.PackPrimitives(out.data()) == 0);
    message.FinalizeHeader();
    uint8_t header[kHeaderBytes];
    EncodeHeader(message.Header(), header);
    const int32_t length = message.Body().GetLength();
    FUZZ_CHECK(length == message.Header().BodyLength);
    FUZZ_CHECK(length >= 4 * static_cast<int32_t>(n));

    // In as the receiver does it.
    const VESKMsgHeader h = DecodeHeader(header);
    FUZZ_CHECK(CVESKMessage::VerifyHeader(h));
    FUZZ_CHECK(h.BodyLength == length);
    auto received = fuzz::Received(h, message.Body().GetData(), static_cast<size_t>(length));

    fuzz::PrimitiveSlots back(sent.types);
    auto in2 = back.Entries();
    FUZZ_CHECK(received->UnpackPrimitives(in2.data()) == (length > 0 ? 1 : 0));
    FUZZ_CHECK(received->Body().GetPosition() == length);
    FUZZ_CHECK(back.SameAs(sent));
    return 0;
}
