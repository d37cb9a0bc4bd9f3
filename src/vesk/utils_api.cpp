/*
 * Turns each configuration call into one request exchanged over the pipe client. Refs points the
 * request's common fields at the caller's arguments, and each method adds its own field (blob,
 * number, text or list). Exchange packs the request from the table row for its id, sends it with
 * Require, and reads the reply by that same row, handing values to a deliver step only when they
 * were read whole. The free functions at the end reach the CUtilsAPI made at library load; the
 * three list reads among them turn a short-list read error into -1.
 */
#include "vesk/utils_api.h"

#include "core/config_requests.h"
#include "core/write_log.h"
#include "pipe/named_pipe_client.h"
#include "vesk/load_time_objects.h"

#include <iterator>

using vesk::ConfigFieldRefs;
using vesk::ConfigFieldValues;

namespace {

constexpr int32_t kLog = logging::kVESKAccess;

// Only the six read methods log entry and exit; the set, delete, create and existence calls log
// nothing here.
void Trace(int line, const wchar_t* tag, const wchar_t* text) {
    WriteLog(kLog, logging::kLevelTrace, 0, line, tag, text);
}
void TraceExit(int line, const wchar_t* tag, int32_t result) {
    WriteLog(kLog, logging::kLevelTrace, 0, line, tag, L"Exit, Return Value = %0x", result);
}

// The fields every request carries; the caller adds the operation's own.
ConfigFieldRefs Refs(const int32_t& rootKey, const std::wstring& subKey, const int32_t& flag,
                     const std::wstring* name = nullptr) {
    // refs holds pointers into the caller's arguments, not copies, so each argument must outlive
    // the Exchange that reads it; every method builds refs and uses it within one call. name stays
    // null for requests that name no value or child key, such as the existence check and the list
    // reads.
    ConfigFieldRefs refs;
    refs.rootKey = &rootKey;
    refs.keyPath = &subKey;
    refs.name = name;
    refs.storeKind = &flag;
    return refs;
}

// One exchange of the request `id`: its body from `in`, and the reply's value,
// once read whole, handed to `deliver`. The reply is read by the table's rule
// (ReadConfigReply): a list reply too short for its list raises the read error
// out of here (the forwarding functions catch it).
template <class Deliver>
int32_t Exchange(CNamedPipeClient* client, vesk::ConfigRequestId id, const ConfigFieldRefs& in,
                 Deliver&& deliver) {
    // The same row goes to PackConfigRequest and to ReadConfigReply, so a request and its reply
    // are handled by one table entry.
    const vesk::ConfigRequestRow& row = vesk::ConfigRequest(id);
    // The packed request is dereferenced before it is sent; reply.get() is then handed to the
    // reader.
    const auto reply = client->Require(*vesk::PackConfigRequest(row, in));
    ConfigFieldValues got;
    const vesk::ConfigReplyRead read = vesk::ReadConfigReply(row, reply.get(), got);
    // When the reply carries no values, only the code comes back and the caller's output is left
    // as it was.
    if (read.valuesRead) deliver(got);
    return read.result;
}

int32_t Exchange(CNamedPipeClient* client, vesk::ConfigRequestId id, const ConfigFieldRefs& in) {
    // Used for requests with no reply value (sets, deletes, key creation and the existence check):
    // the deliver step does nothing, and only the result code counts.
    return Exchange(client, id, in, [](ConfigFieldValues&) {});
}

auto AppendTo(std::vector<std::wstring>& list) {
    // Moves the received names onto the end of list and keeps what it already held: {"x"} plus a
    // reply of {"a","b"} gives {"x","a","b"}. list is captured by reference and must outlive the
    // lambda, which Exchange calls before it returns.
    return [&list](ConfigFieldValues& got) {
        list.insert(list.end(), std::make_move_iterator(got.list.begin()),
                    std::make_move_iterator(got.list.end()));
    };
}

}  // namespace

int32_t CUtilsAPI::ConfigIsSubKeyExisted(int32_t rootKey, const std::wstring& subKey,
                                         int32_t flag) {
    // The answer is only the result code; CConfigInfFile treats 0 as present.
    return Exchange(m_pipeClient, vesk::kConfigIsSubKeyExisted, Refs(rootKey, subKey, flag));
}

int32_t CUtilsAPI::ConfigDeleteValue(int32_t rootKey, const std::wstring& subKey,
                                     const std::wstring& valueName, int32_t flag) {
    return Exchange(m_pipeClient, vesk::kConfigDeleteValue,
                    Refs(rootKey, subKey, flag, &valueName));
}

int32_t CUtilsAPI::ConfigDeleteKey(int32_t rootKey, const std::wstring& subKey,
                                   const std::wstring& keyToRemove, int32_t flag) {
    return Exchange(m_pipeClient, vesk::kConfigDeleteKey,
                    Refs(rootKey, subKey, flag, &keyToRemove));
}

int32_t CUtilsAPI::ConfigGetSubKeyList(int32_t rootKey, const std::wstring& subKey,
                                       StringList& list, int32_t flag) {
    constexpr wchar_t kTag[] = L"CUtilsAPI::ConfigGetSubKeyList";
    Trace(__LINE__, kTag, L"Enter");
    const int32_t result = Exchange(m_pipeClient, vesk::kConfigGetSubKeyList,
                                    Refs(rootKey, subKey, flag), AppendTo(list));
    TraceExit(__LINE__, kTag, result);
    return result;
}

int32_t CUtilsAPI::ConfigGetSubValueNameList(int32_t rootKey, const std::wstring& subKey,
                                             StringList& list, int32_t flag) {
    constexpr wchar_t kTag[] = L"CUtilsAPI::ConfigGetSubValueNameList";
    Trace(__LINE__, kTag, L"Enter");
    const int32_t result = Exchange(m_pipeClient, vesk::kConfigGetSubValueNameList,
                                    Refs(rootKey, subKey, flag), AppendTo(list));
    TraceExit(__LINE__, kTag, result);
    return result;
}

int32_t CUtilsAPI::ConfigCreateSubKey(int32_t rootKey, const std::wstring& subKey,
                                      const std::wstring& keyToCreate, int32_t flag) {
    return Exchange(m_pipeClient, vesk::kConfigCreateSubKey,
                    Refs(rootKey, subKey, flag, &keyToCreate));
}

int32_t CUtilsAPI::ConfigSetValue(int32_t rootKey, const std::wstring& subKey,
                                  const std::wstring& valueName, const CVESKBinaryData& value,
                                  int32_t flag) {
    ConfigFieldRefs in = Refs(rootKey, subKey, flag, &valueName);
    // The blob is referenced from refs, not copied into it, so value must stay alive until
    // Exchange returns.
    in.blob = &value;
    return Exchange(m_pipeClient, vesk::kConfigSetValue, in);
}

int32_t CUtilsAPI::ConfigGetValue(int32_t rootKey, const std::wstring& subKey,
                                  const std::wstring& valueName, CVESKBinaryData& value,
                                  int32_t flag) {
    constexpr wchar_t kTag[] = L"CUtilsAPI::ConfigGetValue";
    Trace(__LINE__, kTag, L"Enter");
    const int32_t result =
        Exchange(m_pipeClient, vesk::kConfigGetValue, Refs(rootKey, subKey, flag, &valueName),
                 [&](ConfigFieldValues& got) {
                     // n is read before Detach is called on got.blob; the length and the detached
                     // pointer then go together to value.Attach.
                     const int32_t n = got.blob.GetLength();
                     value.Attach(n, got.blob.Detach());
                 });
    TraceExit(__LINE__, kTag, result);
    return result;
}

int32_t CUtilsAPI::ConfigSetIntValue(int32_t rootKey, const std::wstring& subKey,
                                     const std::wstring& valueName, int32_t value, int32_t flag) {
    ConfigFieldRefs in = Refs(rootKey, subKey, flag, &valueName);
    in.number = &value;
    return Exchange(m_pipeClient, vesk::kConfigSetIntValue, in);
}

int32_t CUtilsAPI::ConfigGetIntValue(int32_t rootKey, const std::wstring& subKey,
                                     const std::wstring& valueName, int32_t& value, int32_t flag) {
    constexpr wchar_t kTag[] = L"CUtilsAPI::ConfigGetIntValue";
    Trace(__LINE__, kTag, L"Enter");
    const int32_t result =
        Exchange(m_pipeClient, vesk::kConfigGetIntValue, Refs(rootKey, subKey, flag, &valueName),
                 [&](ConfigFieldValues& got) { value = got.number; });
    TraceExit(__LINE__, kTag, result);
    return result;
}

int32_t CUtilsAPI::ConfigSetStringValue(int32_t rootKey, const std::wstring& subKey,
                                        const std::wstring& valueName, const std::wstring& value,
                                        int32_t flag) {
    ConfigFieldRefs in = Refs(rootKey, subKey, flag, &valueName);
    in.text = &value;
    return Exchange(m_pipeClient, vesk::kConfigSetStringValue, in);
}

int32_t CUtilsAPI::ConfigGetStringValue(int32_t rootKey, const std::wstring& subKey,
                                        const std::wstring& valueName, std::wstring& value,
                                        int32_t flag) {
    constexpr wchar_t kTag[] = L"CUtilsAPI::ConfigGetStringValue";
    Trace(__LINE__, kTag, L"Enter");
    const int32_t result =
        Exchange(m_pipeClient, vesk::kConfigGetStringValue, Refs(rootKey, subKey, flag, &valueName),
                 [&](ConfigFieldValues& got) { value = std::move(got.text); });
    TraceExit(__LINE__, kTag, result);
    return result;
}

int32_t CUtilsAPI::ConfigSetMultiStringValue(int32_t rootKey, const std::wstring& subKey,
                                             const std::wstring& valueName, const StringList& value,
                                             int32_t flag) {
    ConfigFieldRefs in = Refs(rootKey, subKey, flag, &valueName);
    in.list = &value;
    return Exchange(m_pipeClient, vesk::kConfigSetMultiStringValue, in);
}

int32_t CUtilsAPI::ConfigGetMultiStringValue(int32_t rootKey, const std::wstring& subKey,
                                             const std::wstring& valueName, StringList& value,
                                             int32_t flag) {
    constexpr wchar_t kTag[] = L"CUtilsAPI::ConfigGetMultiStringValue";
    // Unlike the other reads, the entry line carries the key, the value name and the flag; the
    // root key is not logged.
    WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, kTag,
             L"Enter, Key = %s, Value Name = %s, Flag = %d", subKey.c_str(), valueName.c_str(),
             flag);
    const int32_t result = Exchange(m_pipeClient, vesk::kConfigGetMultiStringValue,
                                    Refs(rootKey, subKey, flag, &valueName), AppendTo(value));
    TraceExit(__LINE__, kTag, result);
    return result;
}

// ---- forwarding functions ------------------------------------------------------

namespace {
// A reply too short for its list ends the list read here: -1, nothing more.
template <class Call>
int32_t CatchShortList(Call&& call) {
    // Only StreamReadError is caught, and any other exception passes through. The read error comes
    // from ReadConfigReply before deliver runs, so the caller's list is unchanged when -1 comes
    // back.
    try {
        return call();
    } catch (const vesk::StreamReadError&) {
        return -1;
    }
}
}  // namespace

// Each forwarding function fetches the CUtilsAPI made at library load; GetUtilsAPI creates the
// load-time objects if they do not exist yet.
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
    // A reply too short for its list turns into -1 here instead of an exception.
    return CatchShortList(
        [&] { return vesk::GetUtilsAPI().ConfigGetSubKeyList(rootKey, subKey, list, flag); });
}
int32_t ConfigGetSubValueNameList(int32_t rootKey, const std::wstring& subKey,
                                  std::vector<std::wstring>& list, int32_t flag) {
    return CatchShortList(
        [&] { return vesk::GetUtilsAPI().ConfigGetSubValueNameList(rootKey, subKey, list, flag); });
}
int32_t ConfigCreateSubKey(int32_t rootKey, const std::wstring& subKey,
                           const std::wstring& keyToCreate, int32_t flag) {
    return vesk::GetUtilsAPI().ConfigCreateSubKey(rootKey, subKey, keyToCreate, flag);
}
int32_t ConfigSetValue(int32_t rootKey, const std::wstring& subKey, const std::wstring& valueName,
                       const CVESKBinaryData& value, int32_t flag) {
    return vesk::GetUtilsAPI().ConfigSetValue(rootKey, subKey, valueName, value, flag);
}
// Not wrapped in CatchShortList, so a StreamReadError raised while reading this reply passes on to
// the caller.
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
    // The third wrapped read; as with the other two, -1 means the reply ran short and value was
    // left as passed in.
    return CatchShortList([&] {
        return vesk::GetUtilsAPI().ConfigGetMultiStringValue(rootKey, subKey, valueName, value,
                                                             flag);
    });
}
