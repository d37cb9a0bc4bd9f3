// The malicious-server case: the input is the body of the reply to each of the
// fourteen configuration requests, read by the client's own ReadConfigReply.
// A reply that reads whole must pack into a reply that reads back the same;
// one that does not must leave the caller's values untouched and never count
// as success.
#include "core/config_requests.h"
#include "fuzz_support.h"

#include <cstring>

namespace {

using namespace vesk;

// Every kind of field a reply carries after its result.
constexpr ConfigFieldList kReplyFieldKinds{
    {ConfigField::Blob, ConfigField::Number, ConfigField::Text, ConfigField::List}, 4};

bool SameFields(const ConfigFieldList& fields, const ConfigFieldValues& a,
                const ConfigFieldValues& b) {
    for (ConfigField f : fields) {
        switch (f) {
            case ConfigField::Blob:
                if (a.blob.GetLength() != b.blob.GetLength() ||
                    (a.blob.GetLength() > 0 &&
                     std::memcmp(a.blob.GetData(), b.blob.GetData(), a.blob.GetLength()) != 0))
                    return false;
                break;
            case ConfigField::Number:
                if (a.number != b.number) return false;
                break;
            case ConfigField::Text:
                if (a.text != b.text) return false;
                break;
            case ConfigField::List:
                if (a.list != b.list) return false;
                break;
            default:
                return false;  // no reply carries request fields
        }
    }
    return true;
}

// Values a reply never carries, so that a read that changes them shows.
void Mark(ConfigFieldValues& v) {
    v.blob.Assign(3, "old");
    v.number = 0x5eed;
    v.text = L"untouched";
    v.list = {L"untouched"};
}

bool Marked(const ConfigFieldValues& v) {
    ConfigFieldValues marked;
    Mark(marked);
    return SameFields(kReplyFieldKinds, v, marked);
}

// The client's own reading (ReadConfigReply); false when it could not take the
// reply's values, in which case it must have left them alone.
bool ReadReply(const ConfigRequestRow& row, CVESKMessage& reply, int32_t& result,
               ConfigFieldValues& got) {
    Mark(got);
    ConfigReplyRead read;
    try {
        read = ReadConfigReply(row, &reply, got);
    } catch (const StreamReadError&) {
        // Only a list too short for itself gets here.
        FUZZ_CHECK(row.replyFields.count == 1 && row.replyFields.at[0] == ConfigField::List);
        FUZZ_CHECK(Marked(got));
        return false;
    }
    result = read.result;
    if (!read.valuesRead) {
        FUZZ_CHECK(Marked(got));
        FUZZ_CHECK(read.result != 0);  // no success without the values
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    for (ConfigRequestId id : fuzz::kConfigIds) {
        const ConfigRequestRow& row = ConfigRequest(id);
        auto reply = fuzz::Received(row.replyId, data, size);
        int32_t result = -1;
        ConfigFieldValues got;
        if (!ReadReply(row, *reply, result, got)) continue;
        FUZZ_CHECK(reply->Body().GetPosition() <= reply->Body().GetLength());

        // What the client took from the reply is what a server would have sent.
        auto again = PackConfigReply(row, result, ConfigFieldRefs(got));
        auto echoed = fuzz::Received(row.replyId, again->Body().GetData(),
                                     static_cast<size_t>(again->Body().GetLength()));
        int32_t result2 = 0;
        ConfigFieldValues got2;
        FUZZ_CHECK(ReadReply(row, *echoed, result2, got2));
        FUZZ_CHECK(result2 == result);
        FUZZ_CHECK(SameFields(row.replyFields, got, got2));
        FUZZ_CHECK(echoed->Body().GetPosition() == echoed->Body().GetLength());
    }
    return 0;
}
