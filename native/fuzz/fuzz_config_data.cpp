// Typed values and their text forms. The input, read as UTF-16LE, is parsed as
// a stored text; the value printed and parsed again must be the same value,
// and for the texts that keep every character (strings, lists) the print is
// the text itself. Values drawn from the input print and parse back equal.
#include "core/config_data.h"
#include "fuzz_support.h"

#include <memory>

using namespace Device::Config;

namespace {

bool SameValue(const CConfigInfData& a, const CConfigInfData& b) {
    if (a.GetDataType() != b.GetDataType()) return false;
    switch (a.GetDataType()) {
        case kConfigInfBinary:
            return static_cast<const CConfigInfBinaryData&>(a).GetValue() ==
                   static_cast<const CConfigInfBinaryData&>(b).GetValue();
        case kConfigInfInt:
            return static_cast<const CConfigInfIntData&>(a).GetValue() ==
                   static_cast<const CConfigInfIntData&>(b).GetValue();
        case kConfigInfString:
            return static_cast<const CConfigInfStringData&>(a).GetValue() ==
                   static_cast<const CConfigInfStringData&>(b).GetValue();
        case kConfigInfMultiString:
            return static_cast<const CConfigInfMultiStringData&>(a).GetValue() ==
                   static_cast<const CConfigInfMultiStringData&>(b).GetValue();
        default:
            return false;
    }
}

void RoundTrip(const CConfigInfData& value) {
    std::unique_ptr<CConfigInfData> back;
    const std::wstring text = value.ToString();
    FUZZ_CHECK(DetectConfigInfDataType(text) == value.GetDataType());
    FUZZ_CHECK(ParseConfigInfData(text, back) == kConfigOk);
    FUZZ_CHECK(back && SameValue(value, *back));
    FUZZ_CHECK(SameValue(value, *value.Clone()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = fuzz::Units(data, size);
    std::unique_ptr<CConfigInfData> value = std::make_unique<CConfigInfIntData>(1);
    const ConfigResult r = ParseConfigInfData(text, value);
    const ConfigInfDataType type = DetectConfigInfDataType(text);
    if (type == kConfigInfUnknown) {
        FUZZ_CHECK(r == kConfigUnknownPrefix && value == nullptr);
    } else {
        FUZZ_CHECK(r == kConfigOk && value && value->GetDataType() == type);
        RoundTrip(*value);
        if (type == kConfigInfString || type == kConfigInfMultiString)
            FUZZ_CHECK(value->ToString() == text);
    }

    // Values drawn from the input: any number, any bytes, any string, and a
    // list whose elements cannot join into a separator.
    fuzz::Reader in(data, size);
    RoundTrip(CConfigInfIntData(static_cast<int32_t>(in.U32())));
    size_t got = 0;
    const uint8_t* bytes = in.Take(in.Byte(), got);
    RoundTrip(CConfigInfBinaryData(ByteList(bytes, bytes + got)));
    RoundTrip(CConfigInfStringData(in.Wide(64)));
    StringList list;
    for (size_t n = 1 + in.Byte() % 6; n > 0; --n) {
        std::wstring s = in.Wide(16);
        for (auto& c : s)
            if (c == L'#') c = L'-';
        list.push_back(s);
    }
    RoundTrip(CConfigInfMultiStringData(list));
    return 0;
}
