/*
 * Checks the text form of configuration values. ParseConfigInfData reads a type prefix (Int:,
 * String:, Binary:, MultiString:) and builds the matching CConfigInfData subclass, and ToString
 * writes the same form back. DetectConfigInfDataType classifies a text by its prefix alone, and
 * Clone copies a value. The tables pin the parser's edge cases, which the round-trip test then
 * relies on: MultiString lists split on the three-character separator #*#, and some lists do not
 * survive printing and reparsing. ExpectHolds is the shared check, turning an expected variant
 * into a dynamic_cast on the parsed object.
 */
#include "core/config_data.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <variant>

namespace {

using namespace Device::Config;

// What a parsed text should hold: no value (unknown prefix) or one of the four.
using Expected = std::variant<std::monostate, int32_t, std::wstring, ByteList, StringList>;

// Variant index 0 means the parser must leave a null pointer. Indices 1 to 4 each name one
// subclass, reached by dynamic_cast so that a value of the wrong class fails the ASSERT before
// GetValue is compared; the ASSERT returns from this helper only.
void ExpectHolds(const CConfigInfData* data, const Expected& expected, const std::wstring& text) {
    SCOPED_TRACE(text);
    switch (expected.index()) {
        case 0:
            EXPECT_EQ(data, nullptr);
            return;
        case 1: {
            auto* v = dynamic_cast<const CConfigInfIntData*>(data);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->GetValue(), std::get<int32_t>(expected));
            return;
        }
        case 2: {
            auto* v = dynamic_cast<const CConfigInfStringData*>(data);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->GetValue(), std::get<std::wstring>(expected));
            return;
        }
        case 3: {
            auto* v = dynamic_cast<const CConfigInfBinaryData*>(data);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->GetValue(), std::get<ByteList>(expected));
            return;
        }
        case 4: {
            auto* v = dynamic_cast<const CConfigInfMultiStringData*>(data);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->GetValue(), std::get<StringList>(expected));
            return;
        }
    }
}

// MultiString splits at each #*# from left to right and resumes after it, so empty text gives one
// empty element and a trailing separator adds one. Binary reads whitespace-separated decimal
// numbers and keeps each modulo 256 (256 gives 0, -1 gives 255). It stops quietly at the first
// text it cannot read or that overflows, so "1 2 x 3" gives {1, 2}.
TEST(ConfigInfData, ParsesTextForms) {
    // Int skips leading spaces, reads an optional sign and decimal digits, and ignores what
    // follows ("12abc" gives 12); it yields 0 when no 32-bit number can be read. String keeps the
    // rest verbatim, other prefixes included. Prefixes match case-sensitively and only at position
    // 0; otherwise the result is kConfigUnknownPrefix.
    const struct {
        std::wstring text;
        Expected expected;
    } cases[] = {
        {L"MultiString:", StringList{L""}},
        {L"MultiString:a#*#", StringList{L"a", L""}},
        {L"MultiString:x#*#y#*#z", StringList{L"x", L"y", L"z"}},
        {L"MultiString:#*#", StringList{L"", L""}},
        {L"MultiString:a#*#*#b", StringList{L"a", L"*#b"}},  // separators do not overlap
        {L"MultiString:a##*#b", StringList{L"a#", L"b"}},
        {L"Binary:1 2 x 3", ByteList{1, 2}},
        {L"Binary:256 -1", ByteList{0, 255}},
        {L"Binary:", ByteList{}},
        {L"Binary:x", ByteList{}},
        {L"Binary: 7\t 8 ", ByteList{7, 8}},
        {L"Binary:1 99999999999 2", ByteList{1}},  // does not fit: the first bad token
        {L"Binary:1,2", ByteList{1}},
        {L"Int:", int32_t{0}},
        {L"Int:12abc", int32_t{12}},
        {L"Int: 7", int32_t{7}},
        {L"Int:+5", int32_t{5}},
        {L"Int:-2147483648", int32_t{INT32_MIN}},
        {L"Int:2147483647", int32_t{INT32_MAX}},
        {L"Int:2147483648", int32_t{0}},  // no 32-bit number can be read
        {L"Int:0x10", int32_t{0}},
        {L"Int:007", int32_t{7}},
        {L"Int:1,000", int32_t{1}},
        {L"Int:0", int32_t{0}},
        {L"Int:-", int32_t{0}},
        {L"Int:-2147483649", int32_t{0}},
        {L"Int:99999999999", int32_t{0}},
        {L"Int:-0012", int32_t{-12}},
        {L"Int:12 ", int32_t{12}},
        {L"int:5", std::monostate{}},
        {L"Int", std::monostate{}},
        {L"", std::monostate{}},
        {L" Int:1", std::monostate{}},
        {L"Multistring:a", std::monostate{}},
        {L"String:", std::wstring{}},
        {L"String: a ", std::wstring{L" a "}},
        {L"String:Int:5#*#x", std::wstring{L"Int:5#*#x"}},
    };
    for (const auto& c : cases) {
        // The output starts as Int 99, so each case shows that the parser replaces what the
        // pointer held: a new object on success, null on an unknown prefix.
        auto value = std::make_unique<CConfigInfIntData>(99);  // must be reset by the parser
        std::unique_ptr<CConfigInfData> out = std::move(value);
        const ConfigResult r = ParseConfigInfData(c.text, out);
        EXPECT_EQ(r, c.expected.index() == 0 ? kConfigUnknownPrefix : kConfigOk) << c.text;
        ExpectHolds(out.get(), c.expected, c.text);
    }
}

// Detection needs the prefix including its colon. "Binary" without the colon, a differently cased
// "INT:" and an unlisted "Double:" all give kConfigInfUnknown.
TEST(ConfigInfData, DetectsPrefixesExactly) {
    const struct {
        std::wstring text;
        ConfigInfDataType type;
    } cases[] = {
        {L"Int:", kConfigInfInt},        {L"Int:1", kConfigInfInt},
        {L"String:x", kConfigInfString}, {L"MultiString:", kConfigInfMultiString},
        {L"Binary:", kConfigInfBinary},  {L"Binary", kConfigInfUnknown},
        {L"INT:1", kConfigInfUnknown},   {L"Str", kConfigInfUnknown},
        {L"", kConfigInfUnknown},        {L"Double:1.5", kConfigInfUnknown},
    };
    for (const auto& c : cases) EXPECT_EQ(DetectConfigInfDataType(c.text), c.type) << c.text;
}

// Binary prints as decimal bytes separated by single spaces. An empty list prints as the bare
// prefix, which parses back to one empty element rather than none.
TEST(ConfigInfData, PrintsTextForms) {
    const struct {
        std::unique_ptr<CConfigInfData> value;
        std::wstring text;
        ConfigInfDataType type;
    } cases[] = {
        {std::make_unique<CConfigInfIntData>(42), L"Int:42", kConfigInfInt},
        {std::make_unique<CConfigInfIntData>(-7), L"Int:-7", kConfigInfInt},
        {std::make_unique<CConfigInfIntData>(INT32_MIN), L"Int:-2147483648", kConfigInfInt},
        {std::make_unique<CConfigInfStringData>(L"abc"), L"String:abc", kConfigInfString},
        {std::make_unique<CConfigInfBinaryData>(ByteList{1, 0, 255}), L"Binary:1 0 255",
         kConfigInfBinary},
        {std::make_unique<CConfigInfBinaryData>(ByteList{}), L"Binary:", kConfigInfBinary},
        {std::make_unique<CConfigInfMultiStringData>(StringList{L"a", L"b"}), L"MultiString:a#*#b",
         kConfigInfMultiString},
        {std::make_unique<CConfigInfMultiStringData>(StringList{}), L"MultiString:",
         kConfigInfMultiString},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value->ToString(), c.text);
        EXPECT_EQ(c.value->GetDataType(), c.type) << c.text;
    }
}

// Every value in exact survives print-and-parse unchanged, including a String holding another
// prefix, the separator and a non-ASCII character, because String keeps everything after its
// prefix.
TEST(ConfigInfData, RoundTripsThroughText) {
    const std::vector<std::shared_ptr<CConfigInfData>> exact = {
        std::make_shared<CConfigInfIntData>(0),
        std::make_shared<CConfigInfIntData>(INT32_MAX),
        std::make_shared<CConfigInfIntData>(INT32_MIN),
        std::make_shared<CConfigInfStringData>(L""),
        std::make_shared<CConfigInfStringData>(L" Binary:1 #*# \x4e2d "),
        std::make_shared<CConfigInfBinaryData>(ByteList{}),
        std::make_shared<CConfigInfBinaryData>(ByteList{0, 1, 127, 128, 255}),
        std::make_shared<CConfigInfMultiStringData>(StringList{L"", L"x", L""}),
        std::make_shared<CConfigInfMultiStringData>(StringList{L"a b", L"Int:3"}),
    };
    for (const auto& v : exact) {
        std::unique_ptr<CConfigInfData> back;
        ASSERT_EQ(ParseConfigInfData(v->ToString(), back), kConfigOk) << v->ToString();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetDataType(), v->GetDataType());
        // Comparing the reprinted text, not the objects, checks content as well as type.
        EXPECT_EQ(back->ToString(), v->ToString());
    }

    // Lists cannot carry the separator or be empty: both come back changed.
    const struct {
        StringList printed;
        StringList parsed;
    } lossy[] = {
        {{L"a#*#b"}, {L"a", L"b"}},
        {{L"x", L"#*#"}, {L"x", L"", L""}},
        {{}, {L""}},
    };
    for (const auto& c : lossy) {
        // Printing joins elements with #*# without escaping them, and parsing splits at every
        // occurrence. So {"x", "#*#"} prints as x#*##*#, which splits into "x" and two empty
        // strings.
        const std::wstring text = CConfigInfMultiStringData(c.printed).ToString();
        std::unique_ptr<CConfigInfData> back;
        ASSERT_EQ(ParseConfigInfData(text, back), kConfigOk);
        ExpectHolds(back.get(), c.parsed, text);
    }
}

// Clone must return a new object of the same dynamic type; typeid on the dereferenced pointers
// compares the concrete subclasses, not the base.
TEST(ConfigInfData, CloneIsAnIndependentCopyOfTheSameClass) {
    const std::vector<std::shared_ptr<CConfigInfData>> values = {
        std::make_shared<CConfigInfIntData>(-3),
        std::make_shared<CConfigInfStringData>(L"s"),
        std::make_shared<CConfigInfBinaryData>(ByteList{9}),
        std::make_shared<CConfigInfMultiStringData>(StringList{L"p", L"q"}),
    };
    for (const auto& v : values) {
        const std::unique_ptr<CConfigInfData> copy = v->Clone();
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy.get(), v.get());
        EXPECT_EQ(typeid(*copy), typeid(*v));
        EXPECT_EQ(copy->ToString(), v->ToString());
    }
}

}  // namespace
