/*
 * Exercises the Config* functions of the utils API against a FakeVault that listens on the request
 * pipe, captures each request's header and body, and answers with whatever reply the test's
 * callback builds. Expected bodies are written with Wire, one field at a time, so each case spells
 * out the wire order, and RawReply pairs a reply id with a body. The tests pin the exact request
 * bytes and show how replies fill the caller's outputs. They also show how short or odd replies
 * become -1 while the outputs stay untouched, and that every operation returns -1 when nothing
 * answers. LogCapture checks the trace lines the operations write.
 */
#include "vesk/utils_api.h"

#include "common/fake_vault.h"
#include "common/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using testutil::FakeVault;
using testutil::RawReply;
using testutil::Wire;
using StringList = std::vector<std::wstring>;

// A reply body holding only a result of 0, which is enough for operations that return nothing
// else.
std::unique_ptr<CVESKMessage> Ok(const FakeVault::Captured&) {
    return RawReply(1006, Wire().i32(0).bytes);
}

// Encodes a captured header back into its fixed kHeaderBytes form, so that it can be compared with
// literal bytes.
std::vector<uint8_t> HeaderBytes(const vesk::VESKMsgHeader& h) {
    uint8_t out[vesk::kHeaderBytes];
    vesk::EncodeHeader(h, out);
    return std::vector<uint8_t>(out, out + sizeof out);
}

// The vector is taken by value, so its data stays alive for the length-and-pointer Assign call.
void Fill(CVESKBinaryData& b, std::vector<uint8_t> bytes) {
    b.Assign(static_cast<int32_t>(bytes.size()), bytes.data());
}

// Header and body of an existence query are compared byte for byte, so any change to the field
// order, field width or header layout shows up here.
TEST(ConfigRequests, ExistenceQueryGoesOutByteForByte) {
    FakeVault vault(Ok);
    // started() is false when the fake could not claim the pipe; the calls below would otherwise
    // reach whatever holds it.
    ASSERT_TRUE(vault.started()) << "the request pipe is taken; is a vault service running?";
    EXPECT_EQ(ConfigIsSubKeyExisted(0, L"A", 0), 0);
    const auto requests = vault.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(HeaderBytes(requests[0].header),
              (std::vector<uint8_t>{0x7E, 0x04, 0, 0, 0,    0,    0, 0, 0, 0, 0, 0,
                                    0x10, 0,    0, 0, 0x9E, 0x04, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(requests[0].body,
              (std::vector<uint8_t>{0, 0, 0, 0, 4, 0, 0, 0, 0x41, 0, 0, 0, 0, 0, 0, 0}));
}

// Every operation's request: its id and its fields in wire order.
TEST(ConfigRequests, EveryOperationSendsItsFieldsInWireOrder) {
    // Replies are chosen by request id: the ids of the three typed reads in the table below get a
    // value after the result, and the three list reads get an empty list, so every call returns 0
    // and its output can be checked after the loop.
    FakeVault vault([](const FakeVault::Captured& c) {
        // Typed reads get a full reply so that every call succeeds.
        switch (c.header.MessageId) {
            case 1162:
                return RawReply(1163, Wire().i32(0).blob({9}).bytes);
            case 1164:
                return RawReply(1165, Wire().i32(0).i32(9).bytes);
            case 1166:
                return RawReply(1167, Wire().i32(0).wstr(L"v").bytes);
            case 1153:
            case 1155:
            case 1168:
                return RawReply(1006, Wire().i32(0).list({}).bytes);
            default:
                return RawReply(1006, Wire().i32(0).bytes);
        }
    });
    ASSERT_TRUE(vault.started());
    // The key holds a backslash and still goes out as one wide-string field, exactly as
    // Wire().wstr writes it.
    const std::wstring key = L"K\\P", name = L"N";
    StringList list;
    int32_t number = 0;
    std::wstring text;
    CVESKBinaryData out;
    CVESKBinaryData bin;
    Fill(bin, {1, 2, 3});
    // Each case pairs a call with the request id and body it must produce; the flags 1 and 2 sit
    // at the two ends of each body, so a swapped field shows up in the bytes.
    const struct {
        std::function<int32_t()> call;
        int32_t id;
        std::vector<uint8_t> body;
    } cases[] = {
        {[&] { return ConfigIsSubKeyExisted(1, key, 2); }, 1150,
         Wire().i32(1).wstr(key).i32(2).bytes},
        {[&] { return ConfigDeleteValue(1, key, name, 2); }, 1151,
         Wire().i32(1).wstr(key).wstr(name).i32(2).bytes},
        {[&] { return ConfigDeleteKey(1, key, L"Old", 2); }, 1152,
         Wire().i32(1).wstr(key).wstr(L"Old").i32(2).bytes},
        {[&] { return ConfigGetSubKeyList(1, key, list, 2); }, 1153,
         Wire().i32(1).wstr(key).i32(2).bytes},
        {[&] { return ConfigGetSubValueNameList(1, key, list, 2); }, 1155,
         Wire().i32(1).wstr(key).i32(2).bytes},
        {[&] { return ConfigCreateSubKey(1, key, L"New", 2); }, 1157,
         Wire().i32(1).wstr(key).wstr(L"New").i32(2).bytes},
        {[&] { return ConfigSetValue(1, key, name, bin, 2); }, 1158,
         Wire().i32(1).wstr(key).wstr(name).blob({1, 2, 3}).i32(2).bytes},
        {[&] { return ConfigSetIntValue(1, key, name, -2, 2); }, 1159,
         Wire().i32(1).wstr(key).wstr(name).i32(-2).i32(2).bytes},
        {[&] { return ConfigSetStringValue(1, key, name, L"", 2); },
         1160,  // empty: 02 00 00 00 00 00
         Wire().i32(1).wstr(key).wstr(name).raw({2, 0, 0, 0, 0, 0}).i32(2).bytes},
        {[&] {
             return ConfigSetMultiStringValue(1, key, name, {L"a", L"bc"}, 2);
         },
         1161, Wire().i32(1).wstr(key).wstr(name).list({L"a", L"bc"}).i32(2).bytes},
        {[&] { return ConfigGetValue(1, key, name, out, 2); }, 1162,
         Wire().i32(1).wstr(key).wstr(name).i32(2).bytes},
        {[&] { return ConfigGetIntValue(1, key, name, number, 2); }, 1164,
         Wire().i32(1).wstr(key).wstr(name).i32(2).bytes},
        {[&] { return ConfigGetStringValue(1, key, name, text, 2); }, 1166,
         Wire().i32(1).wstr(key).wstr(name).i32(2).bytes},
        {[&] { return ConfigGetMultiStringValue(1, key, name, list, 2); }, 1168,
         Wire().i32(1).wstr(key).wstr(name).i32(2).bytes},
    };
    // Only the last captured request is checked, so each case relies on its call sending exactly
    // one request; the count after the loop confirms this.
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), 0) << c.id;
        const auto requests = vault.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().header.MessageId, c.id);
        // The header's BodyLength must agree with the body's size, not just with its contents.
        EXPECT_EQ(requests.back().header.BodyLength, static_cast<int32_t>(c.body.size())) << c.id;
        EXPECT_EQ(requests.back().body, c.body) << c.id;
    }
    EXPECT_EQ(vault.requests().size(), std::size(cases));  // one connection per operation
    // These values come from the canned typed-read replies: 9 for the int, L"v" for the string and
    // the one-byte blob {9} for the binary value.
    EXPECT_EQ(number, 9);
    EXPECT_EQ(text, L"v");
    ASSERT_EQ(out.GetLength(), 1);
    EXPECT_EQ(out.GetData()[0], 9);
}

// An empty binary value goes out as four zero bytes and an empty string list as a fixed
// twelve-byte block, each placed between the value name and the trailing flag.
TEST(ConfigRequests, EmptyBinaryAndEmptyListHaveTheirMinimalForms) {
    FakeVault vault(Ok);
    ASSERT_TRUE(vault.started());
    EXPECT_EQ(ConfigSetValue(0, L"K", L"N", CVESKBinaryData(), 0), 0);
    EXPECT_EQ(ConfigSetMultiStringValue(0, L"K", L"N", {}, 0), 0);
    const auto r = vault.requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].body, Wire().i32(0).wstr(L"K").wstr(L"N").raw({0, 0, 0, 0}).i32(0).bytes);
    EXPECT_EQ(
        r[1].body,
        Wire().i32(0).wstr(L"K").wstr(L"N").raw({8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).i32(0).bytes);
}

TEST(ConfigRequests, ListReadsAppendToTheCallersList) {
    // The reply of the worked example: result, a 16-byte list of A and B, and
    // four trailing bytes.
    FakeVault vault([](const FakeVault::Captured&) {
        return RawReply(
            1006, Wire()
                      .i32(0)
                      .raw({16, 0, 0, 0, 2, 0, 0, 0, 0x41, 0, 0, 0, 0x42, 0, 0, 0, 0, 0, 0, 0})
                      .bytes);
    });
    ASSERT_TRUE(vault.started());
    StringList list{L"before"};
    EXPECT_EQ(ConfigGetSubKeyList(0, L"K", list, 0), 0);
    EXPECT_EQ(ConfigGetSubValueNameList(0, L"K", list, 0), 0);
    // Two reads of the same reply give A and B twice after the caller's entry: the list is
    // appended to and never cleared first.
    EXPECT_EQ(list, (StringList{L"before", L"A", L"B", L"A", L"B"}));
}

// Replies that a broken service might send, and what each operation makes of them.
TEST(ConfigRequests, CraftedRepliesAreReadByPosition) {
    // body and replyId are captured by reference, so each step below changes the reply without
    // restarting the vault.
    std::vector<uint8_t> body;
    int32_t replyId = 1006;
    FakeVault vault([&](const FakeVault::Captured&) { return RawReply(replyId, body); });
    ASSERT_TRUE(vault.started());
    testutil::LogCapture log;

    // Only the result: a set succeeds; a read of 0 without its value is no
    // success (the value would be made up), while the service's own error
    // code is still passed on.
    body = Wire().i32(0).bytes;
    int32_t number = 77;
    EXPECT_EQ(ConfigSetIntValue(0, L"K", L"N", 1, 0), 0);
    EXPECT_EQ(ConfigGetIntValue(0, L"K", L"N", number, 0), -1);
    EXPECT_EQ(number, 77);
    body = Wire().i32(0x22001006).bytes;
    // A nonzero result is passed through as it is, even though no value follows; number still
    // keeps 77.
    EXPECT_EQ(ConfigGetIntValue(0, L"K", L"N", number, 0), 0x22001006);
    EXPECT_EQ(number, 77);

    // A result with a short value.
    body = Wire().i32(0).raw({5, 0}).bytes;
    std::wstring text = L"keep";
    // Both typed reads need more than the two bytes after the result, so neither assigns its
    // output.
    EXPECT_EQ(ConfigGetIntValue(0, L"K", L"N", number, 0), -1);
    EXPECT_EQ(ConfigGetStringValue(0, L"K", L"N", text, 0), -1);
    EXPECT_EQ(number, 77);
    EXPECT_EQ(text, L"keep");

    // Too short for the result itself.
    body = {1, 0};
    // Even writes, which need nothing after the result, fail when the result field itself cannot
    // be read.
    EXPECT_EQ(ConfigSetStringValue(0, L"K", L"N", L"x", 0), -1);
    EXPECT_EQ(ConfigSetMultiStringValue(0, L"K", L"N", {L"x"}, 0), -1);
    EXPECT_TRUE(log.Contains(L"CVESKDataStream::ReadData", L"Memory Error in ReadData function."));

    // A short list: the forwarding function answers -1, the list is untouched
    // and the list read writes no exit line.
    logging::interim::Clear();
    body = Wire().i32(0).raw({16, 0, 0, 0, 2, 0}).bytes;
    StringList list{L"x"};
    EXPECT_EQ(ConfigGetMultiStringValue(0, L"K", L"N", list, 0), -1);
    EXPECT_EQ(list, StringList{L"x"});
    // Only the Enter line appears: a list that fails to parse returns before the Exit trace that a
    // connection failure does write.
    EXPECT_EQ(log.Messages(L"CUtilsAPI::ConfigGetMultiStringValue"),
              std::vector<std::wstring>{L"Enter, Key = K, Value Name = N, Flag = 0"});

    // An empty body for a list read: nothing read, -1, list unchanged.
    body.clear();
    // A body that cannot even hold the result fails the list read before anything is appended.
    EXPECT_EQ(ConfigGetSubKeyList(0, L"K", list, 0), -1);
    EXPECT_EQ(list, StringList{L"x"});

    // An unexpected reply id is read as if it were the expected reply.
    replyId = 1132;
    body = Wire().i32(0).i32(7).bytes;
    EXPECT_EQ(ConfigGetIntValue(0, L"K", L"N", number, 0), 0);
    // The reply id is not checked, so the i32 after the result is taken as the int value.
    EXPECT_EQ(number, 7);
}

// No FakeVault is started here, so the request pipe has no listener and every call must fail.
TEST(ConfigRequests, WithTheServiceDownEveryOperationFails) {
    testutil::LogCapture log;
    StringList list{L"x"};
    int32_t number = 5;
    std::wstring text = L"t";
    CVESKBinaryData out;
    CVESKBinaryData bin;
    Fill(bin, {1});
    // These are the same operations as the wire-order table, so the failure path is covered for
    // each of them.
    const std::function<int32_t()> calls[] = {
        [&] { return ConfigIsSubKeyExisted(0, L"K", 0); },
        [&] { return ConfigDeleteValue(0, L"K", L"N", 0); },
        [&] { return ConfigDeleteKey(0, L"K", L"N", 0); },
        [&] { return ConfigGetSubKeyList(0, L"K", list, 0); },
        [&] { return ConfigGetSubValueNameList(0, L"K", list, 0); },
        [&] { return ConfigCreateSubKey(0, L"K", L"N", 0); },
        [&] { return ConfigSetValue(0, L"K", L"N", bin, 0); },
        [&] { return ConfigGetValue(0, L"K", L"N", out, 0); },
        [&] { return ConfigSetIntValue(0, L"K", L"N", 1, 0); },
        [&] { return ConfigGetIntValue(0, L"K", L"N", number, 0); },
        [&] { return ConfigSetStringValue(0, L"K", L"N", L"v", 0); },
        [&] { return ConfigGetStringValue(0, L"K", L"N", text, 0); },
        [&] { return ConfigSetMultiStringValue(0, L"K", L"N", {L"v"}, 0); },
        [&] { return ConfigGetMultiStringValue(0, L"K", L"N", list, 0); },
    };
    // Each waits out the client's retry budget (about a second), so run them together.
    int32_t results[std::size(calls)];
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(calls); ++i)
        threads.emplace_back([&, i] { results[i] = calls[i](); });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(results[i], -1) << i;
    // Each output keeps its starting value, because a failed call assigns none of its out
    // parameters.
    EXPECT_EQ(number, 5);
    EXPECT_EQ(text, L"t");
    EXPECT_EQ(list, StringList{L"x"});
    EXPECT_EQ(out.GetLength(), 0);
    // Every read operation traces an Exit line with -1 printed as ffffffff.
    for (const wchar_t* op :
         {L"ConfigGetSubKeyList", L"ConfigGetSubValueNameList", L"ConfigGetValue",
          L"ConfigGetIntValue", L"ConfigGetStringValue", L"ConfigGetMultiStringValue"})
        EXPECT_TRUE(
            log.Contains(std::wstring(L"CUtilsAPI::") + op, L"Exit, Return Value = ffffffff"))
            << op;
    // The writes and the existence query trace nothing of their own.
    EXPECT_TRUE(log.Messages(L"CUtilsAPI::ConfigSetIntValue").empty());
}

}  // namespace
