#pragma once
// The configuration requests of the vault-service protocol as one table: the
// library builds its requests and reads the replies from it, and the vault
// service reads the requests and shapes its replies from it, so the two ends
// cannot disagree about a field. Plain C++, no platform headers.
#include "core/vesk_catalogue.h"
#include "core/vesk_message.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

// The fourteen configuration request ids. The fixed requests have classes of
// their own in the catalogue; the list requests travel as generic messages.
enum ConfigRequestId : int32_t {
    kConfigIsSubKeyExisted = CVESKMsgConfigIsSubKeyExisted::kId,
    kConfigDeleteValue = CVESKMsgConfigDeleteValue::kId,
    kConfigDeleteKey = CVESKMsgConfigDeleteKey::kId,
    kConfigGetSubKeyList = 1153,
    kConfigGetSubValueNameList = 1155,
    kConfigCreateSubKey = CVESKMsgConfigCreateSubKey::kId,
    kConfigSetValue = CVESKMsgConfigSetValue::kId,
    kConfigSetIntValue = CVESKMsgConfigSetIntValue::kId,
    kConfigSetStringValue = CVESKMsgConfigSetStringValue::kId,
    kConfigSetMultiStringValue = 1161,
    kConfigGetValue = CVESKMsgConfigGetValue::kId,
    kConfigGetIntValue = CVESKMsgConfigGetIntValue::kId,
    kConfigGetStringValue = CVESKMsgConfigGetStringValue::kId,
    kConfigGetMultiStringValue = 1168,
};

// A field of a configuration request or reply: its wire type and which member
// of ConfigFieldValues holds it.
enum class ConfigField : uint8_t {
    RootKey,    // int
    KeyPath,    // wide string
    Name,       // wide string: the value name, or the key to create or remove
    Blob,       // blob
    Number,     // int
    Text,       // wide string
    List,       // wide-string list blob
    StoreKind,  // int
};

// Fields in wire order; unused places stay RootKey and are not counted.
inline constexpr int kMaxConfigFields = 5;
struct ConfigFieldList {
    ConfigField at[kMaxConfigFields] = {};
    int count = 0;
    const ConfigField* begin() const noexcept { return at; }
    const ConfigField* end() const noexcept { return at + count; }
};

struct ConfigRequestRow {
    int32_t id;
    ConfigFieldList fields;       // root key, key path, the operation's own, store kind
    int32_t replyId;              // the acknowledgement, or the typed read's own reply
    ConfigFieldList replyFields;  // after the leading result
    bool writes;
};

// The row of an id; null for any other id.
const ConfigRequestRow* FindConfigRequest(int32_t id) noexcept;
const ConfigRequestRow& ConfigRequest(ConfigRequestId id) noexcept;

// The values of every field a configuration request or reply can carry.
struct ConfigFieldValues {
    int32_t rootKey = 0;
    std::wstring keyPath;
    std::wstring name;
    CVESKBinaryData blob;
    int32_t number = 0;
    std::wstring text;
    std::vector<std::wstring> list;
    int32_t storeKind = -1;
};

// Where the values of the fields are; only the fields a row names are used,
// so the others may stay null.
struct ConfigFieldRefs {
    const int32_t* rootKey = nullptr;
    const std::wstring* keyPath = nullptr;
    const std::wstring* name = nullptr;
    const CVESKBinaryData* blob = nullptr;
    const int32_t* number = nullptr;
    const std::wstring* text = nullptr;
    const std::vector<std::wstring>* list = nullptr;
    const int32_t* storeKind = nullptr;

    ConfigFieldRefs() = default;
    explicit ConfigFieldRefs(const ConfigFieldValues& v) noexcept
        : rootKey(&v.rootKey),
          keyPath(&v.keyPath),
          name(&v.name),
          blob(&v.blob),
          number(&v.number),
          text(&v.text),
          list(&v.list),
          storeKind(&v.storeKind) {}
};

// A request of the row's id (as the catalogue's class for it) whose body holds
// the row's fields in order.
std::unique_ptr<CVESKMessage> PackConfigRequest(const ConfigRequestRow& row,
                                                const ConfigFieldRefs& values);
// A reply of the row's reply id: `result`, then the row's reply fields.
std::unique_ptr<CVESKMessage> PackConfigReply(const ConfigRequestRow& row, int32_t result,
                                              const ConfigFieldRefs& values);

// Reads `fields` from the body's current position into `values`, after the
// leading result into `*result` when that is given. As UnpackPrimitives: 1
// when read, 0 for an empty body (nothing touched); a short body raises the
// stream's read error. A list is appended to `values.list`.
int32_t UnpackConfigFields(const ConfigFieldList& fields, CVESKMessage& message,
                           ConfigFieldValues& values, int32_t* result = nullptr);

// What the client makes of the reply to a request of `row` (null: no reply).
struct ConfigReplyRead {
    int32_t result = -1;      // as the client reports it
    bool valuesRead = false;  // the reply's fields were read whole
};

// Reads the reply as the client does. A list reply is read in one pass with
// its leading result: an empty body gives -1, a body too short for its list
// raises the stream's read error. Any other reply is read result first (-1
// when the body is too short for it), then its fields; a result of 0 whose
// fields cannot be read counts as -1 (the caller would take an unset value
// for the stored one), any other result stands. The row's reply fields in
// `values` are replaced only when they were read whole; otherwise, and when
// the read error is raised, `values` is left as it was.
ConfigReplyRead ReadConfigReply(const ConfigRequestRow& row, CVESKMessage* reply,
                                ConfigFieldValues& values);

}  // namespace vesk
