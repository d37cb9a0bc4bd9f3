#include "request_handler.h"

#include "core/write_log.h"
#include "core/vesk_catalogue.h"

#include <cwctype>
#include <utility>

namespace veskaccess {

using namespace Device::Config;
using vesk::Prim;
using vesk::PrimEnd;

namespace {

constexpr int32_t kLog = logging::kVESKAccess;
constexpr wchar_t kTag[] = L"CRequestHandler::Handle";

// Request ids of the configuration requests.
enum : int32_t {
    kIsSubKeyExisted = 1150,
    kDeleteValue = 1151,
    kDeleteKey = 1152,
    kGetSubKeyList = 1153,
    kGetSubValueNameList = 1155,
    kCreateSubKey = 1157,
    kSetValue = 1158,
    kSetIntValue = 1159,
    kSetStringValue = 1160,
    kSetMultiStringValue = 1161,
    kGetValue = 1162,
    kGetIntValue = 1164,
    kGetStringValue = 1166,
    kGetMultiStringValue = 1168,
};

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

bool SameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    return true;
}

// Everything a configuration request can carry, in one place.
struct Request {
    int32_t id = 0;
    int32_t root = 0;
    std::wstring subKey;
    std::wstring name;  // value name, or the key to create or remove
    int32_t number = 0;
    std::wstring text;
    CVESKBinaryData blob;
    StringList list;
    int32_t kind = -1;
};

// Reads the request's fields in the order of its id; false when the id is no
// configuration request or the body does not hold the fields.
bool ReadRequest(CVESKMessage& message, Request& r, bool& known) {
    r.id = message.GetMessageId();
    known = true;
    vesk::PrimitiveEntry e[7];
    int i = 0;
    e[i++] = Prim(vesk::PRIM_INT32, &r.root);
    e[i++] = Prim(vesk::PRIM_WSTRING, &r.subKey);
    switch (r.id) {
        case kIsSubKeyExisted:
        case kGetSubKeyList:
        case kGetSubValueNameList:
            break;
        case kDeleteValue:
        case kDeleteKey:
        case kCreateSubKey:
        case kGetValue:
        case kGetIntValue:
        case kGetStringValue:
        case kGetMultiStringValue:
            e[i++] = Prim(vesk::PRIM_WSTRING, &r.name);
            break;
        case kSetValue:
            e[i++] = Prim(vesk::PRIM_WSTRING, &r.name);
            e[i++] = Prim(vesk::PRIM_BINARY, &r.blob);
            break;
        case kSetIntValue:
            e[i++] = Prim(vesk::PRIM_WSTRING, &r.name);
            e[i++] = Prim(vesk::PRIM_INT32, &r.number);
            break;
        case kSetStringValue:
            e[i++] = Prim(vesk::PRIM_WSTRING, &r.name);
            e[i++] = Prim(vesk::PRIM_WSTRING, &r.text);
            break;
        case kSetMultiStringValue:
            e[i++] = Prim(vesk::PRIM_WSTRING, &r.name);
            e[i++] = Prim(vesk::PRIM_WSTRING_LIST, &r.list);
            break;
        default:
            known = false;
            return false;
    }
    e[i++] = Prim(vesk::PRIM_INT32, &r.kind);
    e[i++] = PrimEnd();
    try {
        message.Body().SetPosition(0);
        return message.UnpackPrimitives(e) == 1;
    } catch (const vesk::StreamReadError&) {
        return false;
    }
}

bool IsWrite(int32_t id) {
    switch (id) {
        case kDeleteValue:
        case kDeleteKey:
        case kCreateSubKey:
        case kSetValue:
        case kSetIntValue:
        case kSetStringValue:
        case kSetMultiStringValue:
            return true;
        default:
            return false;
    }
}

template <class Reply, class Writes>
std::unique_ptr<CVESKMessage> MakeReply(Writes&& writes) {
    auto reply = std::make_unique<Reply>();
    reply->BuildBody(writes);
    return reply;
}

std::unique_ptr<CVESKMessage> ResultOnly(int32_t result) {
    return MakeReply<CVESKMsgGenAck>(
        [&](CVESKDataStream& s, bool commit) { s.WriteInt(result, commit); });
}

std::unique_ptr<CVESKMessage> ResultAndList(int32_t result, const StringList& list) {
    CVESKBinaryData blob;
    vesk::WideStringListToBlob(list, blob);
    return MakeReply<CVESKMsgGenAck>([&](CVESKDataStream& s, bool commit) {
        s.WriteInt(result, commit);
        s.WriteBinary(blob, commit);
    });
}

}  // namespace

bool IsWithinConfigRoot(const std::wstring& configRoot, const std::wstring& path) {
    std::vector<std::wstring> rootParts, pathParts;
    if (!SplitStrict(configRoot, rootParts) || rootParts.empty()) return false;
    if (!SplitStrict(path, pathParts) || pathParts.size() < rootParts.size()) return false;
    for (size_t i = 0; i < rootParts.size(); ++i)
        if (!SameName(rootParts[i], pathParts[i])) return false;
    return true;
}

CRequestHandler::CRequestHandler(CConfigInf& machine, CConfigInf& store1, CConfigInf& store2,
                                 std::wstring configRoot)
    : machine_(&machine), store1_(&store1), store2_(&store2), configRoot_(std::move(configRoot)) {}

std::unique_ptr<CVESKMessage> CRequestHandler::UnknownRequestReply() {
    return ResultOnly(kResultUnknownRequest);
}

std::unique_ptr<CVESKMessage> CRequestHandler::Handle(CVESKMessage& message) {
    Request r;
    bool known = false;
    if (!ReadRequest(message, r, known)) {
        WriteLog(kLog, logging::kLevelFailure, 0, __LINE__, kTag,
                 known ? L"Request %d does not hold its fields; refused."
                       : L"Request %d is no configuration request; refused.",
                 r.id);
        const int32_t result = known ? kResultMalformedRequest : kResultUnknownRequest;
        switch (r.id) {  // the typed reads still answer with their own reply class
            case kGetValue:
                return MakeReply<CVESKMsgConfigGetValueAck>([&](CVESKDataStream& s, bool c) {
                    s.WriteInt(result, c);
                    s.WriteInt(0, c);
                });
            case kGetIntValue:
                return MakeReply<CVESKMsgConfigGetIntValueAck>([&](CVESKDataStream& s, bool c) {
                    s.WriteInt(result, c);
                    s.WriteInt(0, c);
                });
            case kGetStringValue:
                return MakeReply<CVESKMsgConfigGetStringValueAck>([&](CVESKDataStream& s, bool c) {
                    s.WriteInt(result, c);
                    s.WriteWString(L"", c);
                });
            case kGetSubKeyList:
            case kGetSubValueNameList:
            case kGetMultiStringValue:
                return ResultAndList(result, {});
            default:
                return ResultOnly(result);
        }
    }

    CConfigInf* store = nullptr;
    int32_t refusal = 0;
    switch (r.kind) {
        case 0:
            // A service with machine rights must not act wherever an ordinary
            // process asks: only the configuration root and below, only HKLM.
            if (r.root != HKEY_LOCAL_MACHINE_ROOT) {
                refusal = kResultUnknownStore;
            } else if (!IsWithinConfigRoot(configRoot_, r.subKey) ||
                       (r.id == kDeleteKey && !IsWithinConfigRoot(configRoot_, r.subKey + L"\\" + r.name))) {
                refusal = kResultOutsideRoot;
            }
            store = machine_;
            break;
        case 1:
        case 2:
            if (r.root != HKEY_LOCAL_MACHINE_ROOT && r.root != HKEY_CURRENT_USER_ROOT)
                refusal = kResultUnknownStore;
            store = r.kind == 1 ? store1_ : store2_;
            break;
        default:
            refusal = kResultUnknownStore;
    }
    if (refusal != 0) {
        WriteLog(kLog, logging::kErrorWord, 0, __LINE__, kTag,
                 L"Refused request %d for store %d, root %d, key %s: 0x%x.", r.id, r.kind, r.root,
                 r.subKey.c_str(), refusal);
    }

    int32_t result = refusal;
    auto run = [&](auto&& op) {
        if (refusal == 0) result = static_cast<int32_t>(op());
    };
    std::unique_ptr<CVESKMessage> reply;
    switch (r.id) {
        case kIsSubKeyExisted:
            run([&] { return store->IsSubKeyExisted(r.root, r.subKey) ? 0 : kResultKeyAbsent; });
            reply = ResultOnly(result);
            break;
        case kDeleteValue:
            run([&] { return store->RemoveValue(r.root, r.subKey, r.name); });
            reply = ResultOnly(result);
            break;
        case kDeleteKey:
            run([&] { return store->RemoveSubKey(r.root, r.subKey, r.name); });
            reply = ResultOnly(result);
            break;
        case kCreateSubKey:
            run([&] { return store->CreateSubKey(r.root, r.subKey, r.name); });
            reply = ResultOnly(result);
            break;
        case kSetValue: {
            const uint8_t* p = r.blob.GetData();
            const ByteList bytes(p, p + (p ? r.blob.GetLength() : 0));
            run([&] { return store->SetBinaryValue(r.root, r.subKey, r.name, bytes); });
            reply = ResultOnly(result);
            break;
        }
        case kSetIntValue:
            run([&] { return store->SetIntValue(r.root, r.subKey, r.name, r.number); });
            reply = ResultOnly(result);
            break;
        case kSetStringValue:
            run([&] { return store->SetStringValue(r.root, r.subKey, r.name, r.text); });
            reply = ResultOnly(result);
            break;
        case kSetMultiStringValue:
            run([&] { return store->SetMultiStringValue(r.root, r.subKey, r.name, r.list); });
            reply = ResultOnly(result);
            break;
        case kGetSubKeyList:
        case kGetSubValueNameList:
        case kGetMultiStringValue: {
            StringList list;
            if (r.id == kGetSubKeyList)
                run([&] { return store->GetSubKeyList(r.root, r.subKey, list); });
            else if (r.id == kGetSubValueNameList)
                run([&] { return store->GetSubValueNameList(r.root, r.subKey, list); });
            else
                run([&] { return store->GetMultiStringValue(r.root, r.subKey, r.name, list); });
            if (result != 0) list.clear();
            reply = ResultAndList(result, list);
            break;
        }
        case kGetValue: {
            ByteList bytes;
            run([&] { return store->GetBinaryValue(r.root, r.subKey, r.name, bytes); });
            CVESKBinaryData blob;
            if (result == 0 && !bytes.empty())
                blob.Assign(static_cast<int32_t>(bytes.size()), bytes.data());
            reply = MakeReply<CVESKMsgConfigGetValueAck>([&](CVESKDataStream& s, bool c) {
                s.WriteInt(result, c);
                s.WriteBinary(blob, c);
            });
            break;
        }
        case kGetIntValue: {
            int32_t value = 0;
            run([&] { return store->GetIntValue(r.root, r.subKey, r.name, value); });
            if (result != 0) value = 0;
            reply = MakeReply<CVESKMsgConfigGetIntValueAck>([&](CVESKDataStream& s, bool c) {
                s.WriteInt(result, c);
                s.WriteInt(value, c);
            });
            break;
        }
        case kGetStringValue: {
            std::wstring value;
            run([&] { return store->GetStringValue(r.root, r.subKey, r.name, value); });
            if (result != 0) value.clear();
            reply = MakeReply<CVESKMsgConfigGetStringValueAck>([&](CVESKDataStream& s, bool c) {
                s.WriteInt(result, c);
                s.WriteWString(value, c);
            });
            break;
        }
    }
    WriteLog(kLog, IsWrite(r.id) ? logging::kLevelResult : logging::kLevelTrace, 0, __LINE__, kTag,
             L"Request %d, Store %d, Root %d, Key %s, Name %s, Result = 0x%x", r.id, r.kind,
             r.root, r.subKey.c_str(), r.name.c_str(), result);
    return reply;
}

}  // namespace veskaccess
