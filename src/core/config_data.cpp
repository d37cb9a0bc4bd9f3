#include "core/config_data.h"

#include <cstdint>
#include <locale>
#include <new>
#include <sstream>
#include <string_view>

namespace Device::Config {
namespace {

constexpr std::wstring_view kIntPrefix = L"Int:";
constexpr std::wstring_view kStringPrefix = L"String:";
constexpr std::wstring_view kMultiStringPrefix = L"MultiString:";
constexpr std::wstring_view kBinaryPrefix = L"Binary:";
constexpr std::wstring_view kListSeparator = L"#*#";

// A stream in the classic locale, so that a process-wide locale with digit
// grouping cannot change how stored numbers read.
std::wistringstream NumberStream(std::wstring_view text) {
    std::wistringstream in{std::wstring(text)};
    in.imbue(std::locale::classic());
    return in;
}

// The form the stores write ("%d": an optional minus and decimal digits,
// nothing else) read without a stream: building and imbuing one costs more
// than a whole INI read's own work. False, with `n` untouched, for any other
// text (blanks, a plus, trailing characters, out of range); the stream reads
// those by its own rules.
bool ReadPlainDecimal(std::wstring_view text, int32_t& n) {
    const size_t first = !text.empty() && text[0] == L'-' ? 1 : 0;
    const size_t digits = text.size() - first;
    if (digits == 0 || digits > 10) return false;
    int64_t value = 0;
    for (size_t i = first; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        value = value * 10 + (text[i] - L'0');
    }
    if (first) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return false;
    n = static_cast<int32_t>(value);
    return true;
}

}  // namespace

std::unique_ptr<CConfigInfData> CConfigInfBinaryData::Clone() const {
    return std::make_unique<CConfigInfBinaryData>(value_);
}

std::wstring CConfigInfBinaryData::ToString() const {
    std::wstring text(kBinaryPrefix);
    for (size_t i = 0; i < value_.size(); ++i) {
        if (i != 0) text += L' ';
        text += std::to_wstring(static_cast<unsigned>(value_[i]));
    }
    return text;
}

std::unique_ptr<CConfigInfData> CConfigInfIntData::Clone() const {
    return std::make_unique<CConfigInfIntData>(value_);
}

std::wstring CConfigInfIntData::ToString() const {
    return std::wstring(kIntPrefix) + std::to_wstring(value_);
}

std::unique_ptr<CConfigInfData> CConfigInfStringData::Clone() const {
    return std::make_unique<CConfigInfStringData>(value_);
}

std::wstring CConfigInfStringData::ToString() const {
    return std::wstring(kStringPrefix) + value_;
}

std::unique_ptr<CConfigInfData> CConfigInfMultiStringData::Clone() const {
    return std::make_unique<CConfigInfMultiStringData>(value_);
}

std::wstring CConfigInfMultiStringData::ToString() const {
    std::wstring text(kMultiStringPrefix);
    for (size_t i = 0; i < value_.size(); ++i) {
        if (i != 0) text += kListSeparator;
        text += value_[i];
    }
    return text;
}

ConfigInfDataType DetectConfigInfDataType(const std::wstring& text) {
    const std::wstring_view t(text);
    if (t.starts_with(kIntPrefix)) return kConfigInfInt;
    if (t.starts_with(kStringPrefix)) return kConfigInfString;
    if (t.starts_with(kMultiStringPrefix)) return kConfigInfMultiString;
    if (t.starts_with(kBinaryPrefix)) return kConfigInfBinary;
    return kConfigInfUnknown;
}

ConfigResult ParseConfigInfData(const std::wstring& text, std::unique_ptr<CConfigInfData>& value) {
    value.reset();
    const std::wstring_view t(text);
    switch (DetectConfigInfDataType(text)) {
        case kConfigInfBinary: {
            auto in = NumberStream(t.substr(kBinaryPrefix.size()));
            ByteList bytes;
            int32_t n = 0;
            while (in >> n) bytes.push_back(static_cast<uint8_t>(n & 0xFF));
            // A stream keeps an exception of its own (out of memory) as its
            // bad bit; that is no end of the numbers, and no value to deliver.
            if (in.bad()) throw std::bad_alloc();
            value = std::make_unique<CConfigInfBinaryData>(std::move(bytes));
            return kConfigOk;
        }
        case kConfigInfInt: {
            const std::wstring_view number = t.substr(kIntPrefix.size());
            int32_t n = 0;
            if (!ReadPlainDecimal(number, n)) {
                auto in = NumberStream(number);
                // Out of range sets the stream's failure and clamps; neither
                // counts as a number read.
                if (!(in >> n)) {
                    if (in.bad()) throw std::bad_alloc();
                    n = 0;
                }
            }
            value = std::make_unique<CConfigInfIntData>(n);
            return kConfigOk;
        }
        case kConfigInfString:
            value = std::make_unique<CConfigInfStringData>(
                std::wstring(t.substr(kStringPrefix.size())));
            return kConfigOk;
        case kConfigInfMultiString: {
            const std::wstring_view rest = t.substr(kMultiStringPrefix.size());
            StringList items;
            size_t start = 0;
            for (size_t at = rest.find(kListSeparator); at != std::wstring_view::npos;
                 at = rest.find(kListSeparator, start)) {
                items.emplace_back(rest.substr(start, at - start));
                start = at + kListSeparator.size();
            }
            items.emplace_back(rest.substr(start));
            value = std::make_unique<CConfigInfMultiStringData>(std::move(items));
            return kConfigOk;
        }
        case kConfigInfUnknown:
            break;
    }
    return kConfigUnknownPrefix;
}

}  // namespace Device::Config
