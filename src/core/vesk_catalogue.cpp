/*
 * Builds message objects for received ids from the header's catalogue table. Each id is classified
 * as having a class of its own, as an alias read as the device-state reply, as lying in a generic
 * range, or as unknown. CreateMessage then allocates the matching object and gives it the body.
 * Both own-class switches expand the same table, so they cannot disagree.
 */
#include "core/vesk_catalogue.h"

#include "core/write_log.h"

#include <new>

namespace vesk {

namespace {

// A plain scan over the inclusive ranges: 1161 matches {1161, 1161}, while 1162 matches none.
bool IsGeneric(int32_t id) noexcept {
    for (const IdRange& r : kGenericIdRanges)
        if (id >= r.first && id <= r.last) return true;
    return false;
}

// The class of its own for an id, or null when the id has none.
CVESKMessage* NewOwnClass(int32_t id) noexcept {
    switch (id) {
#define VESK_CASE(cid, name) \
    case cid:                \
        return new (std::nothrow) name();
#define VESK_CASE_PAIR(cid, name, ackId, ackName) VESK_CASE(cid, name) VESK_CASE(ackId, ackName)
        VESK_MESSAGE_CATALOGUE(VESK_CASE_PAIR, VESK_CASE)
#undef VESK_CASE_PAIR
#undef VESK_CASE
        default:
            return nullptr;
    }
}

bool HasOwnClass(int32_t id) noexcept {
    switch (id) {
#define VESK_HAS(cid, name) case cid:
#define VESK_HAS_PAIR(cid, name, ackId, ackName) VESK_HAS(cid, name) VESK_HAS(ackId, ackName)
        VESK_MESSAGE_CATALOGUE(VESK_HAS_PAIR, VESK_HAS)
#undef VESK_HAS_PAIR
#undef VESK_HAS
        return true;
        default:
            return false;
    }
}

}  // namespace

// Own classes are checked first, then aliases, then generic ranges. So 1013 gives OwnClass, 1020
// gives Alias, 1016 gives Generic and 1005 gives Unknown.
IdKind ClassifyMessageId(int32_t id) noexcept {
    if (HasOwnClass(id)) return IdKind::OwnClass;
    for (int32_t alias : kCheckDevStateAckAliases)
        if (id == alias) return IdKind::Alias;
    if (IsGeneric(id)) return IdKind::Generic;
    return IdKind::Unknown;
}

std::unique_ptr<CVESKMessage> CreateMessage(const VESKMsgHeader& header, int32_t n, uint8_t* body) {
    CVESKMessage* message = nullptr;
    switch (ClassifyMessageId(header.MessageId)) {
        case IdKind::OwnClass:
            message = NewOwnClass(header.MessageId);
            break;
        case IdKind::Alias:
            message = new (std::nothrow) CVESKMsgCheckDevStateAck();
            break;
        case IdKind::Generic:
            message = new (std::nothrow) VESKMsgPrimitives(header.MessageId);
            break;
        case IdKind::Unknown:
            WriteLog(logging::kVESKAccess, logging::kLevelResult, 0, __LINE__,
                     L"vesk::CreateMessage", L"Message Id is : 0x%x", header.MessageId);
            break;
    }
    // Here the id was unknown or the nothrow new returned null. The factory owns the body from the
    // call on, so the body is attached to a local blob whose destructor zeroes and frees it.
    if (!message) {
        CVESKBinaryData discarded;  // wipes the bytes on the way out
        discarded.Attach(n, body);
        return nullptr;
    }
    message->AttachBody(header, n, body);
    return std::unique_ptr<CVESKMessage>(message);
}

}  // namespace vesk
