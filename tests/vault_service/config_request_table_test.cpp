// The request reader's answers that no round trip reaches: the reply shape of
// a refused request and the level of the handler's closing line, for every
// configuration request id.
#include "vault/request_handler.h"

#include "common/fake_config_store.h"
#include "common/fake_vault.h"
#include "common/log_capture.h"
#include "core/write_log.h"

#include <gtest/gtest.h>

namespace {

using testutil::RawReply;
using testutil::Wire;

TEST(ConfigRequestTable, RefusedRequestsAnswerInTheirOwnReplyShape) {
    const std::vector<uint8_t> emptyList = Wire().list({}).bytes;
    const std::vector<uint8_t> none;
    const struct {
        int32_t id;
        std::vector<uint8_t> own;  // the operation's fields between key path and store kind
        int32_t replyId;
        std::vector<uint8_t> emptyValue;  // what follows the result
        bool writes;
    } cases[] = {
        {1150, {}, 1006, none, false},
        {1151, Wire().wstr(L"N").bytes, 1006, none, true},
        {1152, Wire().wstr(L"N").bytes, 1006, none, true},
        {1153, {}, 1006, emptyList, false},
        {1155, {}, 1006, emptyList, false},
        {1157, Wire().wstr(L"N").bytes, 1006, none, true},
        {1158, Wire().wstr(L"N").blob({1, 2}).bytes, 1006, none, true},
        {1159, Wire().wstr(L"N").i32(5).bytes, 1006, none, true},
        {1160, Wire().wstr(L"N").wstr(L"t").bytes, 1006, none, true},
        {1161, Wire().wstr(L"N").list({L"a"}).bytes, 1006, none, true},
        {1162, Wire().wstr(L"N").bytes, 1163, Wire().blob({}).bytes, false},
        {1164, Wire().wstr(L"N").bytes, 1165, Wire().i32(0).bytes, false},
        {1166, Wire().wstr(L"N").bytes, 1167, Wire().wstr(L"").bytes, false},
        {1168, Wire().wstr(L"N").bytes, 1006, emptyList, false},
    };
    testutil::FakeConfigStore machine(0), store1(1), store2(2);
    veskaccess::CRequestHandler handler(machine, store1, store2, L"SOFTWARE\\Root");
    auto expectReply = [](CVESKMessage& reply, int32_t replyId, int32_t result,
                          const std::vector<uint8_t>& value) {
        EXPECT_EQ(reply.GetMessageId(), replyId);
        std::vector<uint8_t> body = Wire().i32(result).bytes;
        body.insert(body.end(), value.begin(), value.end());
        const uint8_t* p = reply.Body().GetData();
        EXPECT_EQ(std::vector<uint8_t>(p, p + reply.Body().GetLength()), body);
        EXPECT_EQ(reply.Header().BodyLength, static_cast<int32_t>(body.size()));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        testutil::LogCapture log;
        std::vector<uint8_t> body = Wire().i32(0).wstr(L"SOFTWARE\\Root").bytes;
        body.insert(body.end(), c.own.begin(), c.own.end());
        // Cut short before the store kind: the request's own reply class, the
        // malformed result, the empty value.
        expectReply(*handler.Handle(*RawReply(c.id, body)), c.replyId,
                    veskaccess::kResultMalformedRequest, c.emptyValue);

        // Whole, for a store kind that does not exist: refused in the same
        // shape, and logged at the result level only when the request writes.
        const std::vector<uint8_t> kind = Wire().i32(7).bytes;
        body.insert(body.end(), kind.begin(), kind.end());
        log.Clear();
        expectReply(*handler.Handle(*RawReply(c.id, body)), c.replyId,
                    veskaccess::kResultUnknownStore, c.emptyValue);
        const auto lines = log.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().tag, L"CRequestHandler::Handle");
        EXPECT_EQ(lines.back().levelWord, c.writes ? logging::kLevelResult : logging::kLevelTrace);
    }
}

}  // namespace
