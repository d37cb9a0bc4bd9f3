/*
 * Turns the table of configuration requests into messages and reads messages back. Each row gives
 * a request id, its fields, a reply id and the fields after the reply's leading result. Pack binds
 * those fields to primitive entries that point at the caller's values and writes them into a new
 * message. UnpackConfigFields binds the same fields to a ConfigFieldValues, so the body is read
 * straight into it.
 */
#include "core/config_requests.h"

#include <initializer_list>
#include <new>
#include <utility>

namespace vesk {

namespace {

using F = ConfigField;

// Fills places in list order and counts them; kRows is constexpr, so a list longer than
// kMaxConfigFields fails to compile.
constexpr ConfigFieldList Fields(std::initializer_list<ConfigField> fields) {
    ConfigFieldList list;
    for (ConfigField f : fields) list.at[list.count++] = f;
    return list;
}

// Every request starts with the root key and the key path and ends with the
// store kind; only the operation's own fields differ.
constexpr ConfigFieldList Request(std::initializer_list<ConfigField> own) {
    // Request({F::Name, F::Blob}) gives RootKey, KeyPath, Name, Blob, StoreKind: five fields, the
    // most a list holds, so a row takes at most two fields of its own.
    ConfigFieldList list = Fields({F::RootKey, F::KeyPath});
    for (ConfigField f : own) list.at[list.count++] = f;
    list.at[list.count++] = F::StoreKind;
    return list;
}

constexpr int32_t kAck = CVESKMsgGenAck::kId;
// Count 0, so the reply carries the result alone.
constexpr ConfigFieldList kNone{};

// Only the three typed reads have reply ids of their own; the list reads, the multi-string read
// among them, reply with the generic acknowledgement carrying one List, which IsListReply checks
// for.
constexpr ConfigRequestRow kRows[] = {
    {kConfigIsSubKeyExisted, Request({}), kAck, kNone, false},
    {kConfigDeleteValue, Request({F::Name}), kAck, kNone, true},
    {kConfigDeleteKey, Request({F::Name}), kAck, kNone, true},
    {kConfigGetSubKeyList, Request({}), kAck, Fields({F::List}), false},
    {kConfigGetSubValueNameList, Request({}), kAck, Fields({F::List}), false},
    {kConfigCreateSubKey, Request({F::Name}), kAck, kNone, true},
    {kConfigSetValue, Request({F::Name, F::Blob}), kAck, kNone, true},
    {kConfigSetIntValue, Request({F::Name, F::Number}), kAck, kNone, true},
    {kConfigSetStringValue, Request({F::Name, F::Text}), kAck, kNone, true},
    {kConfigSetMultiStringValue, Request({F::Name, F::List}), kAck, kNone, true},
    {kConfigGetValue, Request({F::Name}), CVESKMsgConfigGetValueAck::kId, Fields({F::Blob}), false},
    {kConfigGetIntValue, Request({F::Name}), CVESKMsgConfigGetIntValueAck::kId, Fields({F::Number}),
     false},
    {kConfigGetStringValue, Request({F::Name}), CVESKMsgConfigGetStringValueAck::kId,
     Fields({F::Text}), false},
    {kConfigGetMultiStringValue, Request({F::Name}), kAck, Fields({F::List}), false},
};

// Entries carry untyped pointers for both directions: packing only reads
// through them, and unpacking binds refs made from values it may change.
PrimitiveEntry Bind(ConfigField f, const ConfigFieldRefs& v) {
    switch (f) {
        case F::RootKey:
            return Prim(PRIM_INT32, const_cast<int32_t*>(v.rootKey));
        case F::KeyPath:
            return Prim(PRIM_WSTRING, const_cast<std::wstring*>(v.keyPath));
        case F::Name:
            return Prim(PRIM_WSTRING, const_cast<std::wstring*>(v.name));
        case F::Blob:
            return Prim(PRIM_BINARY, const_cast<CVESKBinaryData*>(v.blob));
        case F::Number:
            return Prim(PRIM_INT32, const_cast<int32_t*>(v.number));
        case F::Text:
            return Prim(PRIM_WSTRING, const_cast<std::wstring*>(v.text));
        case F::List:
            return Prim(PRIM_WSTRING_LIST, const_cast<std::vector<std::wstring>*>(v.list));
        case F::StoreKind:
            return Prim(PRIM_INT32, const_cast<int32_t*>(v.storeKind));
    }
    // Reached only for a value outside the enumeration, and it ends the entries there.
    return PrimEnd();
}

// The leading result (when given), the fields, the closing entry.
struct Entries {
    // One leading result, at most kMaxConfigFields fields and the closing entry: 1 + 5 + 1 = 7
    // places.
    PrimitiveEntry at[kMaxConfigFields + 2];
    Entries(const int32_t* result, const ConfigFieldList& fields, const ConfigFieldRefs& v) {
        int n = 0;
        if (result) at[n++] = Prim(PRIM_INT32, const_cast<int32_t*>(result));
        for (ConfigField f : fields) at[n++] = Bind(f, v);
        at[n] = PrimEnd();
    }
};

// The body starts empty, and a null message is raised as bad_alloc rather than returned; the
// entries point into `values` and `result`, which live until PackPrimitives returns.
std::unique_ptr<CVESKMessage> Pack(int32_t id, const int32_t* result, const ConfigFieldList& fields,
                                   const ConfigFieldRefs& values) {
    VESKMsgHeader header;
    header.MessageId = id;
    auto message = CreateMessage(header, 0, nullptr);
    if (!message) throw std::bad_alloc();
    const Entries entries(result, fields, values);
    message->PackPrimitives(entries.at);
    return message;
}

// True for the two name-list rows and the multi-string read.
bool IsListReply(const ConfigRequestRow& row) noexcept {
    return row.replyFields.count == 1 && row.replyFields.at[0] == F::List;
}

void TakeFields(const ConfigFieldList& fields, ConfigFieldValues& from,
                ConfigFieldValues& to) noexcept {
    for (ConfigField f : fields) {
        switch (f) {
            case F::RootKey:
                to.rootKey = from.rootKey;
                break;
            case F::KeyPath:
                to.keyPath = std::move(from.keyPath);
                break;
            case F::Name:
                to.name = std::move(from.name);
                break;
            case F::Blob: {
                // The length is taken before Detach hands the buffer over, and both are then
                // attached to the target together.
                const int32_t n = from.blob.GetLength();
                to.blob.Attach(n, from.blob.Detach());
                break;
            }
            case F::Number:
                to.number = from.number;
                break;
            case F::Text:
                to.text = std::move(from.text);
                break;
            case F::List:
                to.list = std::move(from.list);
                break;
            case F::StoreKind:
                to.storeKind = from.storeKind;
                break;
        }
    }
}

}  // namespace

const ConfigRequestRow* FindConfigRequest(int32_t id) noexcept {
    for (const auto& row : kRows)
        if (row.id == id) return &row;
    return nullptr;
}

// Every ConfigRequestId enumerator has a row in kRows, so for those ids the search finds one.
const ConfigRequestRow& ConfigRequest(ConfigRequestId id) noexcept {
    return *FindConfigRequest(id);
}

std::unique_ptr<CVESKMessage> PackConfigRequest(const ConfigRequestRow& row,
                                                const ConfigFieldRefs& values) {
    return Pack(row.id, nullptr, row.fields, values);
}

std::unique_ptr<CVESKMessage> PackConfigReply(const ConfigRequestRow& row, int32_t result,
                                              const ConfigFieldRefs& values) {
    return Pack(row.replyId, &result, row.replyFields, values);
}

int32_t UnpackConfigFields(const ConfigFieldList& fields, CVESKMessage& message,
                           ConfigFieldValues& values, int32_t* result) {
    // The refs point into `values`, so unpacking writes into it through the entries' untyped
    // pointers.
    const Entries entries(result, fields, ConfigFieldRefs(values));
    return message.UnpackPrimitives(entries.at);
}

ConfigReplyRead ReadConfigReply(const ConfigRequestRow& row, CVESKMessage* reply,
                                ConfigFieldValues& values) {
    ConfigReplyRead read;
    if (!reply) return read;
    ConfigFieldValues got;  // `values` changes only once the fields are whole
    if (IsListReply(row)) {
        int32_t result = -1;
        // A return of 0 means an empty body, and `result` then stays -1; a short body's read error
        // is not caught here.
        if (!UnpackConfigFields(row.replyFields, *reply, got, &result)) return read;
        read.result = result;
    } else {
        try {
            // This read moves the body's position past the result, so the fields below are read
            // from where it ends.
            reply->Body().ReadInt(read.result);
        } catch (const StreamReadError&) {
            read.result = -1;
            return read;
        }
        try {
            UnpackConfigFields(row.replyFields, *reply, got);
        } catch (const StreamReadError&) {
            // An Int read replying 0 with no Number after it reports -1, while a reply of 5 with
            // the same short body keeps 5.
            if (read.result == 0) read.result = -1;
            return read;
        }
    }
    // Only the row's reply fields move; the other members of `values` keep their contents.
    TakeFields(row.replyFields, got, values);
    read.valuesRead = true;
    return read;
}

}  // namespace vesk
