/*
 * Tests the message catalogue. vesk::CreateMessage builds the class registered for a header's
 * MessageId, or returns null and logs the id in hex. ClassifyMessageId sorts ids into own-class,
 * generic, alias and unknown. The catalogue macro is expanded here to build each class directly
 * and compare it with what the factory builds for the same id. Each case captures its own log
 * lines.
 */
#include "core/vesk_catalogue.h"

#include "log_sink_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <typeindex>
#include <typeinfo>

namespace {

using vesk::IdKind;
using vesk::VESKMsgHeader;

// Only MessageId is set; the factory gets no body, with length 0.
std::unique_ptr<CVESKMessage> Make(int32_t id) {
    VESKMsgHeader h;
    h.MessageId = id;
    return vesk::CreateMessage(h, 0, nullptr);
}

// Each id must map either to null or to exactly the listed class. Several ids share one class, for
// example 1013, 1020 and 1021.
TEST(Catalogue, FactoryPicksTheClassByIdAndKeepsTheReceivedId) {
    const struct {
        int32_t id;
        const std::type_info* type;  // null: unknown
    } cases[] = {
        {1000, nullptr},
        {1001, nullptr},
        {1057, nullptr},
        {1187, nullptr},
        {6999, nullptr},
        {7022, nullptr},
        {7023, nullptr},
        {7084, nullptr},
        {999, nullptr},
        {-1007, nullptr},
        {1013, &typeid(CVESKMsgCheckDevStateAck)},
        {1020, &typeid(CVESKMsgCheckDevStateAck)},
        {1021, &typeid(CVESKMsgCheckDevStateAck)},
        {1018, &typeid(VESKMsgPrimitives)},
        {7021, &typeid(VESKMsgPrimitives)},
        {7024, &typeid(VESKMsgPrimitives)},
        {1161, &typeid(VESKMsgPrimitives)},
        {7083, &typeid(VESKMsgPrimitives)},
        {1006, &typeid(CVESKMsgGenAck)},
        {1007, &typeid(CVESKMsgRequestEnd)},
        {1009, &typeid(CVESKMsgListDevAck)},
        {1058, &typeid(CVESKMsgSelectKeyAck)},
        {1150, &typeid(CVESKMsgConfigIsSubKeyExisted)},
        {1165, &typeid(CVESKMsgConfigGetIntValueAck)},
        {1167, &typeid(CVESKMsgConfigGetStringValueAck)},
        {1189, &typeid(CVESKMsgGenerateStoreKeypairAck)},
        {7029, &typeid(CVESKMsgCreateWalletAndFirstLockAck)},
    };
    for (const auto& c : cases) {
        coretest::LogSinkCapture capture;
        auto m = Make(c.id);
        if (!c.type) {
            EXPECT_EQ(m, nullptr) << c.id;
            wchar_t expected[64];
            // The id is printed as unsigned hex, so -1007 is expected as 0xfffffc11.
            swprintf(expected, 64, L"Message Id is : 0x%x", static_cast<unsigned>(c.id));
            const auto lines = capture.Lines();
            ASSERT_EQ(lines.size(), 1u) << c.id;
            EXPECT_EQ(lines[0].tag, L"vesk::CreateMessage");
            EXPECT_EQ(lines[0].message, expected);
            EXPECT_EQ(lines[0].levelWord, 3u);
            continue;
        }
        ASSERT_NE(m, nullptr) << c.id;
        // typeid of the dereferenced pointer gives the built object's own class, not the base
        // class.
        EXPECT_EQ(typeid(*m), *c.type) << c.id;
        EXPECT_EQ(m->GetMessageId(), c.id);
        // Known ids log nothing.
        EXPECT_TRUE(capture.Lines().empty()) << c.id;
    }
}

TEST(Catalogue, UnknownIdLineShowsHex) {
    coretest::LogSinkCapture capture;
    EXPECT_EQ(Make(1000), nullptr);
    // 1000 is expected as lowercase 0x3e8.
    EXPECT_TRUE(capture.Contains(L"vesk::CreateMessage", L"Message Id is : 0x3e8"));
}

TEST(Catalogue, KnowsExactly260Ids) {
    int own = 0, generic = 0, alias = 0;
    // The totals hold only if every known id lies between -10 and 20000; the two extremes are
    // checked separately.
    for (int32_t id = -10; id <= 20000; ++id) {
        switch (vesk::ClassifyMessageId(id)) {
            case IdKind::OwnClass:
                ++own;
                break;
            case IdKind::Generic:
                ++generic;
                break;
            case IdKind::Alias:
                ++alias;
                break;
            case IdKind::Unknown:
                break;
        }
    }
    EXPECT_EQ(own, 134);
    EXPECT_EQ(generic, 124);
    EXPECT_EQ(alias, 2);
    EXPECT_EQ(own + generic + alias, 260);
    EXPECT_EQ(vesk::ClassifyMessageId(INT32_MIN), IdKind::Unknown);
    EXPECT_EQ(vesk::ClassifyMessageId(INT32_MAX), IdKind::Unknown);
}

// Every class built outside the factory carries its own id and no body, each id
// has a distinct class, and the factory builds exactly that class for the id.
TEST(Catalogue, EachClassOwnsItsIdAndTheFactoryAgrees) {
    std::set<std::type_index> types;
    std::set<int32_t> ids;
    // Checks that a default-built class has its id and an empty body, and that the factory builds
    // the same class from that id alone.
    auto check = [&](auto&& made, int32_t id) {
        EXPECT_EQ(made.GetMessageId(), id);
        EXPECT_EQ(made.Header().BodyLength, 0);
        types.insert(typeid(made));
        ids.insert(id);
        auto fromWire = Make(id);
        ASSERT_NE(fromWire, nullptr) << id;
        EXPECT_EQ(typeid(*fromWire), typeid(made)) << id;
    };
#define CHECK_ONE(id, name) check(name(), id);
#define CHECK_PAIR(id, name, ackId, ackName) CHECK_ONE(id, name) CHECK_ONE(ackId, ackName)
    // Each pair entry checks both the request and its ack; each single entry checks one class.
    VESK_MESSAGE_CATALOGUE(CHECK_PAIR, CHECK_ONE)
#undef CHECK_PAIR
#undef CHECK_ONE
    EXPECT_EQ(types.size(), 134u);
    // 134 distinct classes and 134 distinct ids match the own-class count, so no class and no id
    // appears twice in the catalogue.
    EXPECT_EQ(ids.size(), 134u);
}

TEST(Catalogue, ReceivedGenAckKeepsEveryHeaderWordAndItsBody) {
    // The fields are in this order: MessageId, Word1, Word2, BodyLength, Checksum, Word5.
    VESKMsgHeader h{1006, 11, 22, 3, 44, 55};
    uint8_t* body = CVESKBinaryData::NewBuffer(3);
    std::memcpy(body, "\x01\x02\x03", 3);
    auto m = vesk::CreateMessage(h, 3, body);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(typeid(*m), typeid(CVESKMsgGenAck));
    const auto& got = m->Header();
    EXPECT_EQ(got.MessageId, 1006);
    EXPECT_EQ(got.Word1, 11);
    EXPECT_EQ(got.Word2, 22);
    EXPECT_EQ(got.BodyLength, 3);
    EXPECT_EQ(got.Checksum, 44);
    EXPECT_EQ(got.Word5, 55);
    ASSERT_EQ(m->Body().GetLength(), 3);
    EXPECT_EQ(m->Body().GetData()[2], 3);
    // Reading starts at the beginning of the received body.
    EXPECT_EQ(m->Body().GetPosition(), 0);
}

}  // namespace
