/*
 * Serves the vault service's configuration requests. Handle finds the message's row in the request
 * table and reads its fields. It then applies size limits and decides which store and root the
 * request may touch, and maps current-user paths into the caller's own partition. It runs the one
 * store operation and packs a reply of the row's class. Refusals still get a typed reply carrying
 * the refusal code. Every request is logged, and writes to the machine store (kind 0) also get an
 * audit entry naming the caller.
 */
#include "request_handler.h"

#include "core/config_requests.h"
#include "core/names.h"
#include "core/write_log.h"
#include "log_text.h"

#include <algorithm>
#include <new>
#include <utility>

namespace veskaccess {

using namespace Device::Config;
using vesk::ConfigFieldRefs;
using vesk::ConfigFieldValues;
using vesk::ConfigRequestRow;

namespace {

constexpr int32_t kLog = logging::kVESKAccess;
constexpr wchar_t kTag[] = L"CRequestHandler::Handle";

// Counts non-empty components, skipping runs of backslashes. `a\\\\b\\` gives 2, while an empty
// path or one made only of backslashes gives 0.
size_t SplitKeyPathParts(const std::wstring& path) {
    size_t parts = 0;
    bool inPart = false;
    for (const wchar_t c : path) {
        if (c == L'\\') {
            inPart = false;
        } else if (!inPart) {
            inPart = true;
            ++parts;
        }
    }
    return parts;
}

// Any empty component fails the split: a leading, trailing or doubled backslash. The empty path
// succeeds with no parts. `a\\b` gives a and b, while `a\\\\b` is refused.
bool SplitStrict(const std::wstring& path, std::vector<std::wstring>& parts) {
    parts.clear();
    if (path.empty()) return true;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(L'\\', start);
        const size_t stop = end == std::wstring::npos ? path.size() : end;
        if (stop == start) return false;
        parts.push_back(path.substr(start, stop - start));
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}

// Reads the request's fields in the row's order; false when the body does not
// hold them.
bool ReadRequest(const ConfigRequestRow& row, CVESKMessage& message, ConfigFieldValues& r) {
    // Rewinds the body so that the fields are read from its start whatever was read before. A body
    // that ends early throws, and that is reported as false.
    try {
        message.Body().SetPosition(0);
        return vesk::UnpackConfigFields(row.fields, message, r) == 1;
    } catch (const vesk::StreamReadError&) {
        return false;
    }
}

// Answers with a generic acknowledgement whose body is only the result, written with BuildBody's
// commit flag.
std::unique_ptr<CVESKMessage> ResultOnly(int32_t result) {
    auto reply = std::make_unique<CVESKMsgGenAck>();
    reply->BuildBody([&](CVESKDataStream& s, bool commit) { s.WriteInt(result, commit); });
    return reply;
}

}  // namespace

// Returns 0, or the first limit broken, in this order: depth, component length, value name, text,
// raw bytes, list. Depth is checked before length. So with a depth limit of 3, `a\\b\\c\\d` is
// refused as too deep even if d is also too long.
int32_t CheckLimits(const std::wstring& keyPath, const std::wstring* valueName,
                    const std::wstring* text, size_t dataBytes, const StringList* list) {
    // One pass over the path: counting components while measuring them keeps
    // a path of any depth cheap to refuse.
    size_t depth = 0, length = 0;
    bool tooLong = false;
    for (const wchar_t c : keyPath) {
        if (c == L'\\') {
            length = 0;
            continue;
        }
        // length restarts at each backslash. The first character of a component therefore adds one
        // to depth, and every character is checked against the component limit.
        if (length++ == 0) ++depth;
        if (length > vesk::kVaultMaxKeyNameChars) tooLong = true;
    }
    if (depth > vesk::kVaultMaxKeyDepth) return vesk::kVaultKeyTooDeep;
    if (tooLong) return vesk::kVaultKeyNameTooLong;
    if (valueName && valueName->size() > vesk::kVaultMaxValueNameChars)
        return vesk::kVaultValueNameTooLong;
    // Text counts two bytes per UTF-16 unit, and >= leaves room for its terminator. With a
    // 100-byte limit, 49 characters pass (98 + 2 bytes) and 50 are refused.
    if (text && text->size() >= vesk::kVaultMaxValueBytes / 2) return vesk::kVaultValueTooLarge;
    if (dataBytes > vesk::kVaultMaxValueBytes) return vesk::kVaultValueTooLarge;
    if (list) {
        if (list->size() > vesk::kVaultMaxListElements) return vesk::kVaultListTooLong;
        // Each string also holds its own terminator. For example, {"ab","c"} counts 2 + 6 + 4 = 12
        // bytes.
        size_t bytes = 2;  // the list's closing terminator
        for (const auto& s : *list) bytes += 2 * (s.size() + 1);
        if (bytes > vesk::kVaultMaxValueBytes) return vesk::kVaultValueTooLarge;
    }
    return 0;
}

// Compares whole components without regard to case. With root `Software\\Kw`, both the root itself
// and `Software\\Kw\\X` are inside, but `Software\\Kwx` is not. An empty or malformed root, or a
// path with an empty component, is refused.
bool IsWithinConfigRoot(const std::wstring& configRoot, const std::wstring& path) {
    std::vector<std::wstring> rootParts, pathParts;
    if (!SplitStrict(configRoot, rootParts) || rootParts.empty()) return false;
    if (!SplitStrict(path, pathParts) || pathParts.size() < rootParts.size()) return false;
    for (size_t i = 0; i < rootParts.size(); ++i)
        if (!zozad::EqualsIgnoreCase(rootParts[i], pathParts[i])) return false;
    return true;
}

CRequestHandler::CRequestHandler(CConfigInf& machine, CConfigInf& store1, CConfigInf& store2,
                                 std::wstring configRoot, UserRootHook onUserRoot)
    : machine_(&machine),
      store1_(&store1),
      store2_(&store2),
      configRoot_(std::move(configRoot)),
      onUserRoot_(std::move(onUserRoot)) {}

std::unique_ptr<CVESKMessage> CRequestHandler::UnknownRequestReply() {
    return ResultOnly(kResultUnknownRequest);
}

std::unique_ptr<CVESKMessage> CRequestHandler::Handle(CVESKMessage& message) {
    return Handle(message, Caller{});
}

std::unique_ptr<CVESKMessage> CRequestHandler::Handle(CVESKMessage& message, const Caller& caller) {
    // Adapts a known Caller to a CallerSource so that every overload shares one path. Known refers
    // to the caller passed in and lives only for this call.
    struct Known final : CallerSource {
        explicit Known(const Caller& c) : caller(c) {}
        const Caller& Get() override { return caller; }
        const Caller& caller;
    } known(caller);
    return Handle(message, known);
}

std::unique_ptr<CVESKMessage> CRequestHandler::Handle(CVESKMessage& message,
                                                      CallerSource& callers) {
    const ConfigRequestRow* row = vesk::FindConfigRequest(message.GetMessageId());
    ConfigFieldValues r;
    const ConfigFieldValues none;  // the value a reply carries when there is none to give
    if (!row || !ReadRequest(*row, message, r)) {
        WriteLog(kLog, logging::kLevelFailure, 0, __LINE__, kTag,
                 row ? L"Request %d does not hold its fields; refused."
                     : L"Request %d is no configuration request; refused.",
                 message.GetMessageId());
        // Without a row there is no reply class to use, so a generic acknowledgement carries the
        // result.
        if (!row) return ResultOnly(kResultUnknownRequest);
        // The typed reads still answer with their own reply class.
        return vesk::PackConfigReply(*row, kResultMalformedRequest, ConfigFieldRefs(none));
    }

    CConfigInf* store = nullptr;
    const auto id = static_cast<vesk::ConfigRequestId>(row->id);
    // Key-only requests carry no value name to measure. CreateSubKey and DeleteKey carry a subkey
    // in name, so it is measured as one more path component. A negative blob length is measured as
    // 0.
    const bool keyOnly = id == vesk::kConfigIsSubKeyExisted || id == vesk::kConfigGetSubKeyList ||
                         id == vesk::kConfigGetSubValueNameList;
    const bool namesKey = id == vesk::kConfigCreateSubKey || id == vesk::kConfigDeleteKey;
    int32_t refusal = CheckLimits(
        namesKey ? r.keyPath + L"\\" + r.name : r.keyPath, keyOnly || namesKey ? nullptr : &r.name,
        id == vesk::kConfigSetStringValue ? &r.text : nullptr,
        id == vesk::kConfigSetValue ? static_cast<size_t>(std::max(0, r.blob.GetLength())) : 0,
        id == vesk::kConfigSetMultiStringValue ? &r.list : nullptr);
    if (refusal == 0) switch (r.storeKind) {
            case 0:
                // A service with machine rights must not act wherever an ordinary
                // process asks: only the configuration root and below, only HKLM.
                if (r.rootKey != HKEY_LOCAL_MACHINE_ROOT) {
                    refusal = kResultUnknownStore;
                } else if (!IsWithinConfigRoot(configRoot_, r.keyPath) ||
                           (row->id == vesk::kConfigDeleteKey &&
                            !IsWithinConfigRoot(configRoot_, r.keyPath + L"\\" + r.name))) {
                    refusal = kResultOutsideRoot;
                }
                store = machine_;
                break;
            case 1:
            case 2:
                if (r.rootKey != HKEY_LOCAL_MACHINE_ROOT && r.rootKey != HKEY_CURRENT_USER_ROOT)
                    refusal = kResultUnknownStore;
                else if (r.rootKey == HKEY_CURRENT_USER_ROOT && callers.Get().user.empty())
                    refusal = vesk::kVaultCallerUnknown;  // no current user, no such root
                // Kinds 1 and 2 differ only in which of the two stores serves them.
                store = r.storeKind == 1 ? store1_ : store2_;
                break;
            default:
                refusal = kResultUnknownStore;
        }
    if (refusal != 0) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, kTag,
                 L"Refused request %d for store %d, root %d, key %s: 0x%x.", row->id, r.storeKind,
                 r.rootKey, ForLog(r.keyPath).c_str(), refusal);
    }

    // The caller's own part of the current-user root; its top always exists,
    // as the root itself does.
    const std::wstring requestedPath = r.keyPath;
    // requestedPath keeps the path as sent, so that the logs and the audit show it rather than the
    // rewritten one.
    bool ownRootTop = false;
    // Current-user requests move into kUserPartitionRoot under the caller's user. User U asking
    // for `A\\B` reaches `U\\A\\B`, and the empty path reaches `U`. The hook is told the kind and
    // user first.
    if (refusal == 0 && r.storeKind != 0 && r.rootKey == HKEY_CURRENT_USER_ROOT) {
        const std::wstring& user = callers.Get().user;
        if (onUserRoot_) onUserRoot_(r.storeKind, user);
        // True when the request names the top of the current-user root: an empty path, or only
        // backslashes.
        ownRootTop = SplitKeyPathParts(r.keyPath) == 0;
        r.rootKey = kUserPartitionRoot;
        r.keyPath = r.keyPath.empty() ? user : user + L"\\" + r.keyPath;
    }
    // ownRootTop holds only once every check has passed, so store is set here. When the caller's
    // top is absent, listings answer with empty lists and the existence check answers yes.
    const bool ownRootAbsent = ownRootTop && !store->IsSubKeyExisted(r.rootKey, r.keyPath);

    int32_t result = refusal;
    // When refused, run skips the store call and result keeps the refusal code; otherwise the
    // store's result becomes the reply's.
    auto run = [&](auto&& op) {
        if (refusal == 0) result = static_cast<int32_t>(op());
    };
    ConfigFieldValues answer;
    switch (static_cast<vesk::ConfigRequestId>(row->id)) {
        case vesk::kConfigIsSubKeyExisted:
            run([&] {
                return ownRootTop || store->IsSubKeyExisted(r.rootKey, r.keyPath)
                           ? 0
                           : kResultKeyAbsent;
            });
            break;
        case vesk::kConfigDeleteValue:
            run([&] { return store->RemoveValue(r.rootKey, r.keyPath, r.name); });
            break;
        case vesk::kConfigDeleteKey:
            run([&] { return store->RemoveSubKey(r.rootKey, r.keyPath, r.name); });
            break;
        case vesk::kConfigCreateSubKey:
            run([&] { return store->CreateSubKey(r.rootKey, r.keyPath, r.name); });
            break;
        case vesk::kConfigSetValue: {
            const uint8_t* p = r.blob.GetData();
            // A null blob yields no bytes whatever length it announces.
            const ByteList bytes(p, p + (p ? r.blob.GetLength() : 0));
            run([&] { return store->SetBinaryValue(r.rootKey, r.keyPath, r.name, bytes); });
            break;
        }
        case vesk::kConfigSetIntValue:
            run([&] { return store->SetIntValue(r.rootKey, r.keyPath, r.name, r.number); });
            break;
        case vesk::kConfigSetStringValue:
            run([&] { return store->SetStringValue(r.rootKey, r.keyPath, r.name, r.text); });
            break;
        case vesk::kConfigSetMultiStringValue:
            run([&] { return store->SetMultiStringValue(r.rootKey, r.keyPath, r.name, r.list); });
            break;
        case vesk::kConfigGetSubKeyList:
            run([&] {
                return ownRootAbsent ? kConfigOk
                                     : store->GetSubKeyList(r.rootKey, r.keyPath, answer.list);
            });
            break;
        case vesk::kConfigGetSubValueNameList:
            run([&] {
                return ownRootAbsent
                           ? kConfigOk
                           : store->GetSubValueNameList(r.rootKey, r.keyPath, answer.list);
            });
            break;
        case vesk::kConfigGetMultiStringValue:
            run([&] {
                return store->GetMultiStringValue(r.rootKey, r.keyPath, r.name, answer.list);
            });
            break;
        case vesk::kConfigGetValue: {
            ByteList bytes;
            run([&] { return store->GetBinaryValue(r.rootKey, r.keyPath, r.name, bytes); });
            answer.blob.Assign(static_cast<int32_t>(bytes.size()), bytes.data());
            // An empty blob for the bytes would answer with a made-up value.
            if (answer.blob.GetLength() != static_cast<int32_t>(bytes.size()))
                throw std::bad_alloc();
            break;
        }
        case vesk::kConfigGetIntValue:
            run([&] { return store->GetIntValue(r.rootKey, r.keyPath, r.name, answer.number); });
            break;
        case vesk::kConfigGetStringValue:
            run([&] { return store->GetStringValue(r.rootKey, r.keyPath, r.name, answer.text); });
            break;
    }
    // A failed operation's value is not passed on, whatever the store left in it.
    auto reply = vesk::PackConfigReply(*row, result, ConfigFieldRefs(result == 0 ? answer : none));
    // The log shows the current-user root the caller asked for, not the internal partition.
    const int32_t requestedRoot =
        r.rootKey == kUserPartitionRoot ? HKEY_CURRENT_USER_ROOT : r.rootKey;
    WriteLog(kLog, row->writes ? logging::kLevelResult : logging::kLevelTrace, 0, __LINE__, kTag,
             L"Request %d, Store %d, Root %d, Key %s, Name %s, Result = 0x%x", row->id, r.storeKind,
             requestedRoot, ForLog(requestedPath).c_str(), ForLog(r.name).c_str(), result);
    if (row->writes && r.storeKind == 0) {
        // The audit trail of machine-wide changes: always written, whoever asked.
        const Caller& caller = callers.Get();
        // The account with the user in brackets when the account is known, the user alone
        // otherwise, and "an unknown user" when both are empty.
        const std::wstring who =
            caller.account.empty() ? caller.user : caller.account + L" (" + caller.user + L")";
        WriteLog(kLog, logging::kLevelError, 0, __LINE__, L"CRequestHandler::Audit",
                 L"Machine-wide change by %s, process %d (%s): request %d, key %s, name %s, "
                 L"result 0x%x.",
                 who.empty() ? L"an unknown user" : ForLog(who).c_str(),
                 static_cast<int>(caller.processId), ForLog(caller.image).c_str(), row->id,
                 ForLog(requestedPath).c_str(), ForLog(r.name).c_str(), result);
    }
    return reply;
}

}  // namespace veskaccess
