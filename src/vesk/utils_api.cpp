#include "vesk/utils_api.h"

#include "core/write_log.h"
#include "pipe/named_pipe_client.h"
#include "vesk/load_time_objects.h"
#include "core/vesk_catalogue.h"

using vesk::Prim;
using vesk::PrimEnd;

namespace {

constexpr int32_t kLog = logging::kVESKAccess;

enum : int32_t {
    kGetSubKeyListId = 1153,
    kGetSubValueNameListId = 1155,
    kSetMultiStringValueId = 1161,
    kGetMultiStringValueId = 1168,
};

void Trace(int line, const wchar_t* tag, const wchar_t* text) {
    WriteLog(kLog, logging::kLevelTrace, 0, line, tag, text);
}
void TraceExit(int line, const wchar_t* tag, int32_t result) {
    WriteLog(kLog, logging::kLevelTrace, 0, line, tag, L"Exit, Return Value = %0x", result);
}

// The fixed request classes: root key, key path, then the operation's own
// fields, then the store kind.
template <class Request, class Middle>
void BuildRequest(Request& request, int32_t rootKey, const std::wstring& subKey, int32_t flag,
                  Middle&& middle) {
    request.BuildBody([&](CVESKDataStream& s, bool commit) {
        s.WriteInt(rootKey, commit);
        s.WriteWString(subKey, commit);
        middle(s, commit);
        s.WriteInt(flag, commit);
    });
}

const auto kNothing = [](CVESKDataStream&, bool) {};

// Reads a typed reply: the result, then the value by `readValue`. A reply too
// short for the result gives -1. A result of 0 whose value cannot be read is
// no success either: the caller would take an unset value for the stored one,
// so that reply counts as unreadable too (-1). Any other result is the
// service's answer and is returned as read.
template <class ReadValue>
int32_t ReadTypedReply(CVESKMessage* reply, ReadValue&& readValue) {
    int32_t result = -1;
    if (!reply) return result;
    try {
        reply->Body().ReadInt(result);
    } catch (const vesk::StreamReadError&) {
        return -1;
    }
    try {
        readValue(reply->Body());
    } catch (const vesk::StreamReadError&) {
        if (result == 0) result = -1;
    }
    return result;
}

int32_t ListRead(CNamedPipeClient* client, int32_t id, int32_t rootKey,
                 const std::wstring& subKey, const std::wstring* valueName,
                 std::vector<std::wstring>& list, int32_t flag) {
    VESKMsgPrimitives request(id);
    std::wstring key = subKey, name = valueName ? *valueName : std::wstring();
    int32_t root = rootKey, kind = flag;
    vesk::PrimitiveEntry entries[5];
    int n = 0;
    entries[n++] = Prim(vesk::PRIM_INT32, &root);
    entries[n++] = Prim(vesk::PRIM_WSTRING, &key);
    if (valueName) entries[n++] = Prim(vesk::PRIM_WSTRING, &name);
    entries[n++] = Prim(vesk::PRIM_INT32, &kind);
    entries[n++] = PrimEnd();
    request.PackPrimitives(entries);

    int32_t result = -1;
    if (auto reply = client->Require(request)) {
        // Not caught here: a short list reply leaves through the caller.
        const vesk::PrimitiveEntry out[] = {Prim(vesk::PRIM_INT32, &result),
                                            Prim(vesk::PRIM_WSTRING_LIST, &list), PrimEnd()};
        reply->UnpackPrimitives(out);
    }
    return result;
}

}  // namespace

int32_t CUtilsAPI::ConfigIsSubKeyExisted(int32_t rootKey, const std::wstring& subKey,
                                         int32_t flag) {
    CVESKMsgConfigIsSubKeyExisted request;
    BuildRequest(request, rootKey, subKey, flag, kNothing);
    return m_pipeClient->RequireResult(request);
}

int32_t CUtilsAPI::ConfigDeleteValue(int32_t rootKey, const std::wstring& subKey,
                                     const std::wstring& valueName, int32_t flag) {
    CVESKMsgConfigDeleteValue request;
    BuildRequest(request, rootKey, subKey, flag,
                 [&](CVESKDataStream& s, bool c) { s.WriteWString(valueName, c); });
    return m_pipeClient->RequireResult(request);
}

int32_t CUtilsAPI::ConfigDeleteKey(int32_t rootKey, const std::wstring& subKey,
                                   const std::wstring& keyToRemove, int32_t flag) {
    CVESKMsgConfigDeleteKey request;
    BuildRequest(request, rootKey, subKey, flag,
                 [&](CVESKDataStream& s, bool c) { s.WriteWString(keyToRemove, c); });
    return m_pipeClient->RequireResult(request);
}

int32_t CUtilsAPI::ConfigGetSubKeyList(int32_t rootKey, const std::wstring& subKey,
                                       StringList& list, int32_t flag) {
    constexpr wchar_t kTag[] = L"CUtilsAPI::ConfigGetSubKeyList";
    Trace(__LINE__, kTag, L"Enter");
    const int32_t result =
        ListRead(m_pipeClient, kGetSubKeyListId, rootKey, subKey, nullptr, list, flag);
    TraceExit(__LINE__, kTag, result);
    return result;
}

int32_t CUtilsAPI::ConfigGetSubValueNameList(int32_t rootKey, const std::wstring& subKey,
                                             StringList& list, int32_t flag) {
    constexpr wchar_t kTag[] = L"CUtilsAPI::ConfigGetSubValueNameList";
    Trace(__LINE__, kTag, L"Enter");
    const int32_t result =
        ListRead(m_pipeClient, kGetSubValueNameListId, rootKey, subKey, nullptr, list, flag);
    TraceExit(__LINE__, kTag, result);
    return result;
}

int32_t CUtilsAPI::ConfigCreateSubKey(int32_t rootKey, const std::wstring& subKey,
                                      const std::wstring& keyToCreate, int32_t flag) {
    CVESKMsgConfigCreateSubKey request;
    BuildRequest(request, rootKey, subKey, flag,
                 [&](CVESKDataStream& s, bool c) { s.WriteWString(keyToCreate, c); });
    return m_pipeClient->RequireResult(request);
}

int32_t CUtilsAPI::ConfigSetValue(int32_t rootKey, const std::wstring& subKey,
                                  const std::wstring& valueName, const CVESKBinaryData& value,
                                  int32_t flag) {
    CVESKMsgConfigSetValue request;
    BuildRequest(request, rootKey, subKey, flag, [&](CVESKDataStream& s, bool c) {
        s.WriteWString(valueName, c);
        s.WriteBinary(value, c);
    });
    return m_pipeClient->RequireResult(request);
}

int32_t CUtilsAPI::ConfigGetValue(int32_t rootKey, const std::wstring& subKey,
                                  const std::wstring& valueName, CVESKBinaryData& value,
                                  int32_t flag) {
    constexpr wchar_t kTag[] = L"CUtilsAPI::ConfigGetValue";
    Trace(__LINE__, kTag, L"Enter");
    CVESKMsgConfigGetValue request;
    BuildRequest(request, rootKey, subKey, flag,
                 [&](CVESKDataStream& s, bool c) { s.WriteWString(valueName, c); });
    const int32_t result = ReadTypedReply(m_pipeClient->Require(request).get(),
                                          [&](CVESKDataStream& body) { body.ReadBinary(value); });
    TraceExit(__LINE__, kTag, result);
    return result;
}

int32_t CUtilsAPI::ConfigSetIntValue(int32_t rootKey, const std::wstring& subKey,
                                     const std::wstring& valueName, int32_t value, int32_t flag) {
    CVESKMsgConfigSetIntValue request;
    BuildRequest(request, rootKey, subKey, flag, [&](CVESKDataStream& s, bool c) {
        s.WriteWString(valueName, c);
        s.WriteInt(value, c);
    });
    return m_pipeClient->RequireResult(request);
}

int32_t CUtilsAPI::ConfigGetIntValue(int32_t rootKey, const std::wstring& subKey,
                                     const std::wstring& valueName, int32_t& value, int32_t flag) {
    constexpr wchar_t kTag[] = L"CUtilsAPI::ConfigGetIntValue";
    Trace(__LINE__, kTag, L"Enter");
    CVESKMsgConfigGetIntValue request;
    BuildRequest(request, rootKey, subKey, flag,
                 [&](CVESKDataStream& s, bool c) { s.WriteWString(valueName, c); });
    const int32_t result = ReadTypedReply(m_pipeClient->Require(request).get(),
                                          [&](CVESKDataStream& body) { body.ReadInt(value); });
    TraceExit(__LINE__, kTag, result);
    return result;
}

int32_t CUtilsAPI::ConfigSetStringValue(int32_t rootKey, const std::wstring& subKey,
                                        const std::wstring& valueName, const std::wstring& value,
                                        int32_t flag) {
    CVESKMsgConfigSetStringValue request;
    BuildRequest(request, rootKey, subKey, flag, [&](CVESKDataStream& s, bool c) {
        s.WriteWString(valueName, c);
        s.WriteWString(value, c);
    });
    return m_pipeClient->RequireResult(request);
}

int32_t CUtilsAPI::ConfigGetStringValue(int32_t rootKey, const std::wstring& subKey,
                                        const std::wstring& valueName, std::wstring& value,
                                        int32_t flag) {
    constexpr wchar_t kTag[] = L"CUtilsAPI::ConfigGetStringValue";
    Trace(__LINE__, kTag, L"Enter");
    CVESKMsgConfigGetStringValue request;
    BuildRequest(request, rootKey, subKey, flag,
                 [&](CVESKDataStream& s, bool c) { s.WriteWString(valueName, c); });
    const int32_t result =
        ReadTypedReply(m_pipeClient->Require(request).get(), [&](CVESKDataStream& body) {
            CVESKBinaryData blob;
            body.ReadBinary(blob);
            value = vesk::BlobToWideString(blob);
        });
    TraceExit(__LINE__, kTag, result);
    return result;
}

int32_t CUtilsAPI::ConfigSetMultiStringValue(int32_t rootKey, const std::wstring& subKey,
                                             const std::wstring& valueName,
                                             const StringList& value, int32_t flag) {
    VESKMsgPrimitives request(kSetMultiStringValueId);
    std::wstring key = subKey, name = valueName;
    StringList list = value;
    int32_t root = rootKey, kind = flag;
    const vesk::PrimitiveEntry entries[] = {
        Prim(vesk::PRIM_INT32, &root), Prim(vesk::PRIM_WSTRING, &key),
        Prim(vesk::PRIM_WSTRING, &name), Prim(vesk::PRIM_WSTRING_LIST, &list),
        Prim(vesk::PRIM_INT32, &kind), PrimEnd()};
    request.PackPrimitives(entries);
    return m_pipeClient->RequireResult(request);
}

int32_t CUtilsAPI::ConfigGetMultiStringValue(int32_t rootKey, const std::wstring& subKey,
                                             const std::wstring& valueName, StringList& value,
                                             int32_t flag) {
    constexpr wchar_t kTag[] = L"CUtilsAPI::ConfigGetMultiStringValue";
    WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, kTag,
             L"Enter, Key = %s, Value Name = %s, Flag = %d", subKey.c_str(), valueName.c_str(),
             flag);
    const int32_t result =
        ListRead(m_pipeClient, kGetMultiStringValueId, rootKey, subKey, &valueName, value, flag);
    TraceExit(__LINE__, kTag, result);
    return result;
}

// ---- forwarding functions ------------------------------------------------------

namespace {
// A reply too short for its list ends the list read here: -1, nothing more.
template <class Call>
int32_t CatchShortList(Call&& call) {
    try {
        return call();
    } catch (const vesk::StreamReadError&) {
        return -1;
    }
}
}  // namespace

int32_t ConfigIsSubKeyExisted(int32_t rootKey, const std::wstring& subKey, int32_t flag) {
    return vesk::GetUtilsAPI().ConfigIsSubKeyExisted(rootKey, subKey, flag);
}
int32_t ConfigDeleteValue(int32_t rootKey, const std::wstring& subKey,
                          const std::wstring& valueName, int32_t flag) {
    return vesk::GetUtilsAPI().ConfigDeleteValue(rootKey, subKey, valueName, flag);
}
int32_t ConfigDeleteKey(int32_t rootKey, const std::wstring& subKey,
                        const std::wstring& keyToRemove, int32_t flag) {
    return vesk::GetUtilsAPI().ConfigDeleteKey(rootKey, subKey, keyToRemove, flag);
}
int32_t ConfigGetSubKeyList(int32_t rootKey, const std::wstring& subKey,
                            std::vector<std::wstring>& list, int32_t flag) {
    return CatchShortList(
        [&] { return vesk::GetUtilsAPI().ConfigGetSubKeyList(rootKey, subKey, list, flag); });
}
int32_t ConfigGetSubValueNameList(int32_t rootKey, const std::wstring& subKey,
                                  std::vector<std::wstring>& list, int32_t flag) {
    return CatchShortList([&] {
        return vesk::GetUtilsAPI().ConfigGetSubValueNameList(rootKey, subKey, list, flag);
    });
}
int32_t ConfigCreateSubKey(int32_t rootKey, const std::wstring& subKey,
                           const std::wstring& keyToCreate, int32_t flag) {
    return vesk::GetUtilsAPI().ConfigCreateSubKey(rootKey, subKey, keyToCreate, flag);
}
int32_t ConfigSetValue(int32_t rootKey, const std::wstring& subKey, const std::wstring& valueName,
                       const CVESKBinaryData& value, int32_t flag) {
    return vesk::GetUtilsAPI().ConfigSetValue(rootKey, subKey, valueName, value, flag);
}
int32_t ConfigGetValue(int32_t rootKey, const std::wstring& subKey, const std::wstring& valueName,
                       CVESKBinaryData& value, int32_t flag) {
    return vesk::GetUtilsAPI().ConfigGetValue(rootKey, subKey, valueName, value, flag);
}
int32_t ConfigSetIntValue(int32_t rootKey, const std::wstring& subKey,
                          const std::wstring& valueName, int32_t value, int32_t flag) {
    return vesk::GetUtilsAPI().ConfigSetIntValue(rootKey, subKey, valueName, value, flag);
}
int32_t ConfigGetIntValue(int32_t rootKey, const std::wstring& subKey,
                          const std::wstring& valueName, int32_t& value, int32_t flag) {
    return vesk::GetUtilsAPI().ConfigGetIntValue(rootKey, subKey, valueName, value, flag);
}
int32_t ConfigSetStringValue(int32_t rootKey, const std::wstring& subKey,
                             const std::wstring& valueName, const std::wstring& value,
                             int32_t flag) {
    return vesk::GetUtilsAPI().ConfigSetStringValue(rootKey, subKey, valueName, value, flag);
}
int32_t ConfigGetStringValue(int32_t rootKey, const std::wstring& subKey,
                             const std::wstring& valueName, std::wstring& value, int32_t flag) {
    return vesk::GetUtilsAPI().ConfigGetStringValue(rootKey, subKey, valueName, value, flag);
}
int32_t ConfigSetMultiStringValue(int32_t rootKey, const std::wstring& subKey,
                                  const std::wstring& valueName,
                                  const std::vector<std::wstring>& value, int32_t flag) {
    return vesk::GetUtilsAPI().ConfigSetMultiStringValue(rootKey, subKey, valueName, value, flag);
}
int32_t ConfigGetMultiStringValue(int32_t rootKey, const std::wstring& subKey,
                                  const std::wstring& valueName, std::vector<std::wstring>& value,
                                  int32_t flag) {
    return CatchShortList([&] {
        return vesk::GetUtilsAPI().ConfigGetMultiStringValue(rootKey, subKey, valueName, value,
                                                              flag);
    });
}
