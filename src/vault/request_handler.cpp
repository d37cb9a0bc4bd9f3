#include "vault/request_handler.h"

#include "core/config_requests.h"
#include "core/names.h"
#include "core/write_log.h"
#include "vault/key_path.h"
#include "vault/log_text.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>

namespace veskaccess {

using namespace Device::Config;
using vesk::ConfigFieldRefs;
using vesk::ConfigFieldValues;
using vesk::ConfigRequestRow;

namespace {

constexpr int32_t kLog = logging::kVESKAccess;
constexpr wchar_t kTag[] = L"CRequestHandler::Handle";

// Reads the request's fields in the row's order; false when the body does not
// hold them.
bool ReadRequest(const ConfigRequestRow& row, CVESKMessage& message, ConfigFieldValues& r) {
    try {
        message.Body().SetPosition(0);
        return vesk::UnpackConfigFields(row.fields, message, r) == 1;
    } catch (const vesk::StreamReadError&) {
        return false;
    }
}

std::unique_ptr<CVESKMessage> ResultOnly(int32_t result) {
    auto reply = std::make_unique<CVESKMsgGenAck>();
    reply->BuildBody([&](CVESKDataStream& s, bool commit) { s.WriteInt(result, commit); });
    return reply;
}

}  // namespace

CRequestHandler::CRequestHandler(CConfigInf& machine, CConfigInf& store1, CConfigInf& store2,
                                 std::wstring configRoot, UserRootHook onUserRoot,
                                 SessionUserLookup sessionUser)
    : machine_(&machine),
      store1_(&store1),
      store2_(&store2),
      configRoot_(std::move(configRoot)),
      onUserRoot_(std::move(onUserRoot)),
      sessionUser_(std::move(sessionUser)) {}

std::wstring CRequestHandler::PartitionUser(const Caller& caller) const {
    // Administrators and SYSTEM act for the user at the console of their
    // session, as the library does when it runs under another account than
    // the shell; nobody else can name another user's part.
    if (caller.privileged && sessionUser_) {
        std::wstring user = sessionUser_(caller);
        if (!user.empty()) return user;
    }
    return caller.user;
}

std::unique_ptr<CVESKMessage> CRequestHandler::UnknownRequestReply() {
    return ResultOnly(kResultUnknownRequest);
}

std::unique_ptr<CVESKMessage> CRequestHandler::Handle(CVESKMessage& message) {
    return Handle(message, Caller{});
}

std::unique_ptr<CVESKMessage> CRequestHandler::Handle(CVESKMessage& message, const Caller& caller) {
    struct Known final : CallerSource {
        explicit Known(const Caller& c) : caller(c) {}
        const Caller& Get() override { return caller; }
        const Caller& caller;
    } known(caller);
    return Handle(message, known);
}

struct CRequestHandler::Request {
    const ConfigRequestRow* row = nullptr;
    ConfigFieldValues fields;
    std::wstring requestedPath;  // as the caller named it, for the log
    int32_t requestedRoot = 0;   // likewise
    CConfigInf* store = nullptr;
    int32_t result = 0;
    ConfigFieldValues answer;
    uint64_t charged = 0;        // set against the caller's machine-wide share
    uint64_t freed = 0;          // what a removal or a shrinking overwrite gives back to it
    std::wstring partitionUser;  // whose part of the current-user root (kinds 1 and 2)
};

std::unique_ptr<CVESKMessage> CRequestHandler::Handle(CVESKMessage& message,
                                                      CallerSource& callers) {
    Request r;
    std::unique_ptr<CVESKMessage> refusal;
    if (!Decode(message, r, refusal)) return refusal;
    r.result = Check(r, callers);
    if (r.result == 0) {
        Apply(r);
        SettleMachineGrowth(r, callers);
    }
    return Encode(r, callers);
}

bool CRequestHandler::Decode(CVESKMessage& message, Request& r,
                             std::unique_ptr<CVESKMessage>& reply) {
    r.row = vesk::FindConfigRequest(message.GetMessageId());
    if (r.row && ReadRequest(*r.row, message, r.fields)) {
        r.requestedPath = r.fields.keyPath;
        r.requestedRoot = r.fields.rootKey;
        return true;
    }
    WriteLog(kLog, logging::kLevelFailure, 0, __LINE__, kTag,
             r.row ? L"Request %d does not hold its fields; refused."
                   : L"Request %d is no configuration request; refused.",
             message.GetMessageId());
    if (!r.row) {
        reply = ResultOnly(kResultUnknownRequest);
    } else {
        // The typed reads still answer with their own reply class.
        const ConfigFieldValues none;
        reply = vesk::PackConfigReply(*r.row, kResultMalformedRequest, ConfigFieldRefs(none));
    }
    return false;
}

int32_t CRequestHandler::Check(Request& r, CallerSource& callers) const {
    const ConfigFieldValues& f = r.fields;
    const auto id = static_cast<vesk::ConfigRequestId>(r.row->id);
    const bool keyOnly = id == vesk::kConfigIsSubKeyExisted || id == vesk::kConfigGetSubKeyList ||
                         id == vesk::kConfigGetSubValueNameList;
    const bool namesKey = id == vesk::kConfigCreateSubKey || id == vesk::kConfigDeleteKey;
    int32_t refusal = CheckLimits(
        namesKey ? f.keyPath + L"\\" + f.name : f.keyPath, keyOnly || namesKey ? nullptr : &f.name,
        id == vesk::kConfigSetStringValue ? &f.text : nullptr,
        id == vesk::kConfigSetValue ? static_cast<size_t>(std::max(0, f.blob.GetLength())) : 0,
        id == vesk::kConfigSetMultiStringValue ? &f.list : nullptr);
    if (refusal == 0) switch (f.storeKind) {
            case 0:
                // A service with machine rights must not act wherever an ordinary
                // process asks: only the configuration root and below, only HKLM.
                if (f.rootKey != HKEY_LOCAL_MACHINE_ROOT) {
                    refusal = kResultUnknownStore;
                } else if (!IsWithinConfigRoot(configRoot_, f.keyPath) ||
                           (id == vesk::kConfigDeleteKey &&
                            !IsWithinConfigRoot(configRoot_, f.keyPath + L"\\" + f.name))) {
                    refusal = kResultOutsideRoot;
                } else if (r.row->writes && !callers.Get().privileged) {
                    // What privileged code trusts, and the system's own keys,
                    // are changed by administrators only.
                    const MachineChange change{namesKey ? f.keyPath + L"\\" + f.name : f.keyPath,
                                               namesKey ? nullptr : &f.name,
                                               id == vesk::kConfigDeleteKey};
                    if (TouchesSystemSubtree(change) ||
                        TouchesProtectedMachineSetting(configRoot_, change))
                        refusal = vesk::kVaultNotAuthorized;
                    else
                        refusal = ChargeMachineGrowth(r, callers.Get());
                }
                r.store = machine_;
                break;
            case 1:
            case 2:
                if (f.rootKey == kLegacyUserRoot) {
                    // Read and removed by administrators, changed by nobody.
                    const bool removes =
                        id == vesk::kConfigDeleteValue || id == vesk::kConfigDeleteKey;
                    if ((r.row->writes && !removes) || !callers.Get().privileged)
                        refusal = vesk::kVaultNotAuthorized;
                } else if (f.rootKey != HKEY_LOCAL_MACHINE_ROOT &&
                           f.rootKey != HKEY_CURRENT_USER_ROOT)
                    refusal = kResultUnknownStore;
                else if (f.rootKey == HKEY_CURRENT_USER_ROOT &&
                         (r.partitionUser = PartitionUser(callers.Get())).empty())
                    refusal = vesk::kVaultCallerUnknown;  // no current user, no such root
                r.store = f.storeKind == 1 ? store1_ : store2_;
                break;
            default:
                refusal = kResultUnknownStore;
        }
    if (refusal != 0) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, kTag,
                 L"Refused request %d for store %d, root %d, key %s: 0x%x.", r.row->id, f.storeKind,
                 f.rootKey, ForLog(f.keyPath).c_str(), refusal);
    }
    return refusal;
}

int32_t CRequestHandler::ChargeMachineGrowth(Request& r, const Caller& caller) const {
    const ConfigFieldValues& f = r.fields;
    CConfigInf& machine = *machine_;
    // Every key level a write makes is an entry of its own (its name and the
    // entry's bytes), from the deepest level that exists down to the key.
    const auto keyCost = [&](const std::wstring& path) -> uint64_t {
        uint64_t cost = 0;
        std::wstring_view rest(path);
        while (!rest.empty() && !machine.IsSubKeyExisted(f.rootKey, std::wstring(rest))) {
            const size_t cut = rest.find_last_of(L'\\');
            const size_t name =
                cut == std::wstring_view::npos ? rest.size() : rest.size() - cut - 1;
            cost += kMachineEntryBytes + 2ull * name;
            if (cut == std::wstring_view::npos) break;
            rest = rest.substr(0, cut);
        }
        return cost;
    };
    // A new value costs its name, its data and its entry (and its key when
    // that is new too); an overwrite what the data grows by, and one that
    // shrinks the value gives the difference back.
    const auto valueCost = [&](uint64_t data, int type) -> uint64_t {
        const auto old = StoredValueBytes(machine, f.rootKey, f.keyPath, f.name, type);
        if (old && data <= *old) r.freed = *old - data;
        if (old) return data > *old ? data - *old : 0;
        return kMachineEntryBytes + 2ull * f.name.size() + data + keyCost(f.keyPath);
    };
    uint64_t growth = 0;
    switch (static_cast<vesk::ConfigRequestId>(r.row->id)) {
        case vesk::kConfigCreateSubKey:
            growth = keyCost(f.keyPath + L"\\" + f.name);
            break;
        case vesk::kConfigSetIntValue:
            growth = valueCost(sizeof(int32_t), 0);
            break;
        case vesk::kConfigSetStringValue:
            growth = valueCost(TextBytes(f.text), 1);
            break;
        case vesk::kConfigSetValue:
            growth = valueCost(static_cast<uint64_t>(std::max(0, f.blob.GetLength())), 2);
            break;
        case vesk::kConfigSetMultiStringValue:
            growth = valueCost(ListBytes(f.list), 3);
            break;
        case vesk::kConfigDeleteValue:
        case vesk::kConfigDeleteKey:
            // The registry store makes the key it deletes from when it is
            // missing; for an ordinary caller nothing is made: the deletion
            // fails as it does on a missing key. (A removed key's subtree is
            // not measured: it gives nothing back.)
            if (!machine.IsSubKeyExisted(f.rootKey, f.keyPath)) return kConfigKeyFailed;
            if (r.row->id != vesk::kConfigDeleteValue) break;
            if (const auto old = StoredValueBytes(machine, f.rootKey, f.keyPath, f.name, 0))
                r.freed = *old + kMachineEntryBytes + 2ull * f.name.size();
            break;
        default:
            break;
    }
    if (growth == 0) return 0;
    if (!machineGrowth_.Reserve(caller.user, growth)) return vesk::kVaultUserQuotaExceeded;
    r.charged = growth;
    return 0;
}

void CRequestHandler::SettleMachineGrowth(const Request& r, CallerSource& callers) const {
    if (r.charged != 0 && r.result != 0) machineGrowth_.Release(callers.Get().user, r.charged);
    if (r.freed != 0 && r.result == 0) machineGrowth_.Release(callers.Get().user, r.freed);
}

void CRequestHandler::Apply(Request& r) const {
    ConfigFieldValues& f = r.fields;
    CConfigInf& store = *r.store;
    // The caller's own part of the current-user root; its top always exists,
    // as the root itself does.
    bool ownRootTop = false;
    if (f.storeKind != 0 && f.rootKey == HKEY_CURRENT_USER_ROOT) {
        const std::wstring& user = r.partitionUser;
        if (onUserRoot_) onUserRoot_(f.storeKind, user);
        ownRootTop = KeyPath(f.keyPath).IsRoot();
        f.rootKey = kUserPartitionRoot;
        f.keyPath = f.keyPath.empty() ? user : user + L"\\" + f.keyPath;
    } else if (f.storeKind != 0 && f.rootKey == kLegacyUserRoot) {
        f.rootKey = HKEY_CURRENT_USER_ROOT;  // where the store keeps them
    }
    const bool ownRootAbsent = ownRootTop && !store.IsSubKeyExisted(f.rootKey, f.keyPath);

    ConfigFieldValues& answer = r.answer;
    int32_t& result = r.result;
    switch (static_cast<vesk::ConfigRequestId>(r.row->id)) {
        case vesk::kConfigIsSubKeyExisted:
            result =
                ownRootTop || store.IsSubKeyExisted(f.rootKey, f.keyPath) ? 0 : kResultKeyAbsent;
            break;
        case vesk::kConfigDeleteValue:
            result = store.RemoveValue(f.rootKey, f.keyPath, f.name);
            break;
        case vesk::kConfigDeleteKey:
            result = store.RemoveSubKey(f.rootKey, f.keyPath, f.name);
            break;
        case vesk::kConfigCreateSubKey:
            result = store.CreateSubKey(f.rootKey, f.keyPath, f.name);
            break;
        case vesk::kConfigSetValue: {
            const uint8_t* p = f.blob.GetData();
            const ByteList bytes(p, p + (p ? f.blob.GetLength() : 0));
            result = store.SetBinaryValue(f.rootKey, f.keyPath, f.name, bytes);
            break;
        }
        case vesk::kConfigSetIntValue:
            result = store.SetIntValue(f.rootKey, f.keyPath, f.name, f.number);
            break;
        case vesk::kConfigSetStringValue:
            result = store.SetStringValue(f.rootKey, f.keyPath, f.name, f.text);
            break;
        case vesk::kConfigSetMultiStringValue:
            result = store.SetMultiStringValue(f.rootKey, f.keyPath, f.name, f.list);
            break;
        case vesk::kConfigGetSubKeyList:
            result =
                ownRootAbsent ? kConfigOk : store.GetSubKeyList(f.rootKey, f.keyPath, answer.list);
            break;
        case vesk::kConfigGetSubValueNameList:
            result = ownRootAbsent ? kConfigOk
                                   : store.GetSubValueNameList(f.rootKey, f.keyPath, answer.list);
            break;
        case vesk::kConfigGetMultiStringValue:
            result = store.GetMultiStringValue(f.rootKey, f.keyPath, f.name, answer.list);
            break;
        case vesk::kConfigGetValue: {
            ByteList bytes;
            result = store.GetBinaryValue(f.rootKey, f.keyPath, f.name, bytes);
            answer.blob.Assign(static_cast<int32_t>(bytes.size()), bytes.data());
            // An empty blob for the bytes would answer with a made-up value.
            if (answer.blob.GetLength() != static_cast<int32_t>(bytes.size()))
                throw std::bad_alloc();
            break;
        }
        case vesk::kConfigGetIntValue:
            result = store.GetIntValue(f.rootKey, f.keyPath, f.name, answer.number);
            break;
        case vesk::kConfigGetStringValue:
            result = store.GetStringValue(f.rootKey, f.keyPath, f.name, answer.text);
            break;
    }
}

std::unique_ptr<CVESKMessage> CRequestHandler::Encode(const Request& r, CallerSource& callers) {
    const ConfigFieldValues& f = r.fields;
    const ConfigFieldValues none;  // the value a reply carries when there is none to give
    auto reply =
        vesk::PackConfigReply(*r.row, r.result, ConfigFieldRefs(r.result == 0 ? r.answer : none));
    WriteLog(kLog, r.row->writes ? logging::kLevelResult : logging::kLevelTrace, 0, __LINE__, kTag,
             L"Request %d, Store %d, Root %d, Key %s, Name %s, Result = 0x%x", r.row->id,
             f.storeKind, r.requestedRoot, ForLog(r.requestedPath).c_str(), ForLog(f.name).c_str(),
             r.result);
    if (r.row->writes && f.storeKind == 0) {
        // The audit trail of machine-wide changes: always written, whoever asked.
        const Caller& caller = callers.Get();
        const std::wstring who =
            caller.account.empty() ? caller.user : caller.account + L" (" + caller.user + L")";
        WriteLog(kLog, logging::kLevelError, 0, __LINE__, L"CRequestHandler::Audit",
                 L"Machine-wide change by %s, process %d (%s): request %d, key %s, name %s, "
                 L"result 0x%x.",
                 who.empty() ? L"an unknown user" : ForLog(who).c_str(),
                 static_cast<int>(caller.processId), ForLog(caller.image).c_str(), r.row->id,
                 ForLog(r.requestedPath).c_str(), ForLog(f.name).c_str(), r.result);
    }
    return reply;
}

}  // namespace veskaccess
