// The vault service's request reader and its stores. The input is a series of
// requests, each either raw bytes as the body of a configuration request or
// fields drawn from the input and packed as a client would, and sent by a
// caller drawn from the input too (nobody known, an ordinary user, an
// administrator, SYSTEM). Checked: every request gets a reply of the right
// class that reads back whole; nothing reaches the machine-wide store outside
// HKLM and the configuration root (the fake store aborts otherwise), and such
// a request is answered with the refusal; within the root, reads are served,
// and writes are served unless an ordinary (or unknown) caller changes a
// protected setting or a system subtree, which is refused before the store
// sees anything (checked against a model of those rules written here on its
// own); a value written to a service store reads back the same for the
// caller and for whoever shares that caller's current-user part
// (administrators and SYSTEM act for the user of their session); and each
// service store's journal replays to the tree it kept.
//
// Input per request: selector byte, form byte, 16-bit length, that many bytes
// (a structured request's fields, then its caller). The input's last byte
// picks the configuration root.
#include "core/config_requests.h"
#include "core/vault_results.h"
#include "fuzz_support.h"
#include "vault/request_handler.h"
#include "vault_fakes.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <memory>
#include <vector>

namespace {

using namespace vesk;
using fuzz::InsideRoot;

// A reply as the client reads it: result and the row's reply fields.
int32_t ReadReply(const ConfigRequestRow* row, CVESKMessage& reply, ConfigFieldValues& got) {
    const int32_t wanted = row ? row->replyId : CVESKMsgGenAck::kId;
    FUZZ_CHECK(reply.GetMessageId() == wanted);
    // The bytes of the reply go over the wire and come back.
    auto echoed = fuzz::Received(reply.GetMessageId(), reply.Body().GetData(),
                                 static_cast<size_t>(reply.Body().GetLength()));
    int32_t result = 0;
    const ConfigFieldList none{};
    FUZZ_CHECK(UnpackConfigFields(row ? row->replyFields : none, *echoed, got, &result) == 1);
    FUZZ_CHECK(echoed->Body().GetPosition() == echoed->Body().GetLength());
    return result;
}

std::wstring Text(fuzz::Reader& in, size_t maxUnits) {
    std::wstring s = in.Wide(maxUnits);
    for (auto& c : s)
        if (c == L'\0') c = L'?';
    return s;
}

// Configuration roots: the default, one that holds a system subtree, and one
// inside a system subtree.
const wchar_t* const kRoots[] = {fuzz::kConfigRoot, fuzz::kConfigRoot, L"SOFTWARE\\Policies",
                                 L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"};

// Names that matter to the rules, or text from the input.
std::wstring Name(fuzz::Reader& in, size_t maxUnits) {
    static const wchar_t* const kNames[] = {L"DeploymentOptions",
                                            L"Temp",
                                            L"VESKAccess",
                                            L"VESKAccessDeploymentOptions",
                                            L"Microsoft",
                                            L"temp",
                                            L"Halvern",
                                            L"MachinePolicyOverrideEnabled",
                                            L"FullRegistryEnabled",
                                            L"fullregistryenabled"};
    const uint8_t pick = in.Byte();
    if (pick < 2 * std::size(kNames)) return kNames[pick % std::size(kNames)];
    return Text(in, maxUnits);
}

// A key path: one of the spellings that matter to the root check, then
// components from the input.
std::wstring KeyPath(fuzz::Reader& in, const std::wstring& root) {
    std::wstring upper = root;
    for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    const std::wstring starts[] = {L"",
                                   root,
                                   upper,
                                   root.substr(0, root.rfind(L'\\')),
                                   root + L"X",
                                   L"\\" + root,
                                   L"SOFTWARE\\\\" + root.substr(9),
                                   L"SOFTWARE\\Microsoft",
                                   L"Keys"};
    std::wstring path = starts[in.Byte() % std::size(starts)];
    for (size_t n = in.Byte() % 4; n > 0; --n) {
        const uint8_t sep = in.Byte() % 4;
        path += sep == 0 ? L"" : sep == 3 ? L"\\\\" : L"\\";
        path += Name(in, 6);
    }
    return path;
}

// Who sends a request. 0 (what an input without the byte gives) is a caller
// nobody knows.
constexpr wchar_t kSessionUser[] = L"S-1-5-21-1-1-1-1001";  // at the console of session 1
veskaccess::Caller DrawCaller(uint8_t b) {
    veskaccess::Caller c;
    switch (b % 6) {
        case 1:
            c.user = kSessionUser;  // the console's user, ordinary
            break;
        case 2:
            c.user = L"S-1-5-21-1-1-1-1002";  // another ordinary user
            break;
        case 3:
            c.user = L"S-1-5-21-1-1-1-500";
            c.privileged = true;
            break;
        case 4:
        case 5:
            c.user = L"S-1-5-18";
            c.privileged = true;
            break;
        default:
            break;
    }
    c.processId = b % 6 == 5 ? 0 : 1;  // 0: no session to tell
    return c;
}

// The interactive user of the caller's session, as the service learns it.
std::wstring SessionUser(const veskaccess::Caller& c) {
    return c.processId == 0 ? std::wstring() : std::wstring(kSessionUser);
}

// A model of the rules, written apart from the service's own: key paths as
// folded components.
std::vector<std::wstring> Parts(const std::wstring& path) {
    std::vector<std::wstring> parts;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        if (end > start) parts.push_back(zozad::FoldedName(path.substr(start, end - start)));
        start = end + 1;
    }
    return parts;
}
bool HasEmptyRun(const std::wstring& path) {
    return !path.empty() && (path.front() == L'\\' || path.back() == L'\\' ||
                             path.find(L"\\\\") != std::wstring::npos);
}
bool Under(const std::vector<std::wstring>& path, const std::vector<std::wstring>& top) {
    return path.size() >= top.size() && std::equal(top.begin(), top.end(), path.begin());
}
// Changes only administrators and SYSTEM may make: `key` is the key acted
// on (for a key created or removed, that key), `name` the value's name.
bool ModelNeedsPrivilege(const std::wstring& root, const std::wstring& key,
                         const std::wstring* name, bool removesKey) {
    if (HasEmptyRun(key)) return true;
    const auto k = Parts(key);
    const std::wstring whole[] = {root + L"\\DeploymentOptions",
                                  root + L"\\VESKAccess\\VESKAccessDeploymentOptions",
                                  L"SOFTWARE\\Microsoft",
                                  L"SOFTWARE\\Classes",
                                  L"SOFTWARE\\Wow6432Node",
                                  L"SOFTWARE\\Policies\\Microsoft",
                                  L"SOFTWARE\\Clients",
                                  L"SOFTWARE\\RegisteredApplications",
                                  L"SOFTWARE\\Wine"};
    for (const auto& w : whole)
        if (Under(k, Parts(w)) || (removesKey && Under(Parts(w), k))) return true;
    const auto temp = Parts(root + L"\\Temp");
    if (removesKey && Under(temp, k)) return true;
    return name && k == temp &&
           (zozad::FoldedName(*name) == zozad::FoldedName(L"MachinePolicyOverrideEnabled") ||
            zozad::FoldedName(*name) == zozad::FoldedName(L"FullRegistryEnabled"));
}
// Whose current-user part a caller reaches.
std::wstring ModelPartition(const veskaccess::Caller& c) {
    if (c.privileged && !SessionUser(c).empty()) return SessionUser(c);
    return c.user;
}

struct Request {
    const ConfigRequestRow* row = nullptr;
    int32_t id = 0;
    bool structured = false;
    veskaccess::Caller caller;
    ConfigFieldValues v;
    std::unique_ptr<CVESKMessage> message;
};

void Draw(fuzz::Reader& in, Request& r, const std::wstring& root) {
    const uint8_t selector = in.Byte();
    const uint8_t form = in.Byte();
    size_t got = 0;
    const uint8_t* bytes = in.Take(in.U16() % 4096, got);
    if (selector >= 0xF0) {
        r.id = static_cast<int32_t>(fuzz::Reader(bytes, got).U32());
        r.row = FindConfigRequest(r.id);
    } else {
        r.row = &ConfigRequest(fuzz::kConfigIds[selector % std::size(fuzz::kConfigIds)]);
        r.id = r.row->id;
    }
    if (!r.row || (form & 1) == 0) {
        r.message = fuzz::Received(r.id, bytes, got);
        return;
    }
    r.structured = true;
    fuzz::Reader f(bytes, got);
    r.v.rootKey = static_cast<int32_t>(form >> 1) % 3;
    r.v.storeKind = static_cast<int32_t>(form >> 3) % 4;
    r.v.keyPath = KeyPath(f, root);
    r.v.name = (form & 0x80) ? L"" : Name(f, 12);
    size_t n = 0;
    const uint8_t* blob = f.Take(f.Byte(), n);
    r.v.blob.Assign(static_cast<int32_t>(n), blob);
    r.v.number = static_cast<int32_t>(f.U32());
    r.v.text = Text(f, 40);
    for (size_t k = f.Byte() % 5; k > 0; --k) r.v.list.push_back(Text(f, 10));
    r.caller = DrawCaller(f.Byte());
    auto packed = PackConfigRequest(*r.row, ConfigFieldRefs(r.v));
    r.message = fuzz::Received(r.id, packed->Body().GetData(),
                               static_cast<size_t>(packed->Body().GetLength()));
}

// The read that returns what a successful write stored, and the check of it,
// by `reader`.
void ReadBack(veskaccess::CRequestHandler& handler, const Request& w,
              const veskaccess::Caller& reader) {
    ConfigRequestId readId;
    switch (w.id) {
        case kConfigSetValue:
            readId = kConfigGetValue;
            break;
        case kConfigSetIntValue:
            readId = kConfigGetIntValue;
            break;
        case kConfigSetStringValue:
            readId = kConfigGetStringValue;
            break;
        case kConfigSetMultiStringValue:
            readId = kConfigGetMultiStringValue;
            break;
        default:
            return;
    }
    const ConfigRequestRow& row = ConfigRequest(readId);
    auto packed = PackConfigRequest(row, ConfigFieldRefs(w.v));
    auto request = fuzz::Received(row.id, packed->Body().GetData(),
                                  static_cast<size_t>(packed->Body().GetLength()));
    auto reply = handler.Handle(*request, reader);
    FUZZ_CHECK(reply != nullptr);
    ConfigFieldValues got;
    FUZZ_CHECK(ReadReply(&row, *reply, got) == 0);
    switch (w.id) {
        case kConfigSetValue:
            FUZZ_CHECK(got.blob.GetLength() == w.v.blob.GetLength());
            FUZZ_CHECK(got.blob.GetLength() == 0 ||
                       std::memcmp(got.blob.GetData(), w.v.blob.GetData(), got.blob.GetLength()) ==
                           0);
            break;
        case kConfigSetIntValue:
            FUZZ_CHECK(got.number == w.v.number);
            break;
        case kConfigSetStringValue:
            FUZZ_CHECK(got.text == w.v.text);
            break;
        default:
            FUZZ_CHECK(got.list == w.v.list);
            break;
    }
}

void CheckJournal(const fuzz::MemoryVaultStore& store) {
    veskaccess::VaultTree replayed;
    veskaccess::JournalState state;
    const auto& j = store.Journal();
    const size_t used = veskaccess::ReplayJournal(
        j.data(), j.size(), [&](veskaccess::VaultRecord&& r) { replayed.Apply(r); }, state);
    FUZZ_CHECK(state == veskaccess::JournalState::kValid);
    FUZZ_CHECK(used == j.size());
    FUZZ_CHECK(replayed.EntryCount() == store.Tree().EntryCount());
    std::vector<uint8_t> a, b;
    for (const auto& r : replayed.Snapshot()) veskaccess::AppendRecord(r, a);
    for (const auto& r : store.Tree().Snapshot()) veskaccess::AppendRecord(r, b);
    FUZZ_CHECK(a == b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring root = kRoots[size == 0 ? 0 : data[size - 1] % std::size(kRoots)];
    fuzz::CheckedMachineStore machine;
    machine.configRoot = root;
    fuzz::MemoryVaultStore store1(1), store2(2);
    veskaccess::CRequestHandler handler(machine, store1, store2, root, nullptr, &SessionUser);
    fuzz::Reader in(data, size);
    for (int i = 0; i < 64 && in.Left() > 0; ++i) {
        Request r;
        Draw(in, r, root);
        const int before = machine.calls;
        auto reply = handler.Handle(*r.message, r.caller);
        FUZZ_CHECK(reply != nullptr);
        ConfigFieldValues got;
        const int32_t result = ReadReply(r.row, *reply, got);
        if (!r.row) {
            FUZZ_CHECK(result == kVaultUnknownRequest);
            FUZZ_CHECK(machine.calls == before);
            continue;
        }
        if (!r.structured) continue;
        FUZZ_CHECK(result != kVaultMalformedRequest);
        const bool keyChange = r.id == kConfigCreateSubKey || r.id == kConfigDeleteKey;
        if (r.v.storeKind == 0) {
            const bool inside =
                r.v.rootKey == Device::Config::HKEY_LOCAL_MACHINE_ROOT &&
                InsideRoot(r.v.keyPath, root) &&
                (r.id != kConfigDeleteKey || InsideRoot(r.v.keyPath + L"\\" + r.v.name, root));
            if (!inside) {
                FUZZ_CHECK(machine.calls == before);
                FUZZ_CHECK(result == kVaultOutsideRoot || result == kVaultUnknownStore);
                continue;
            }
            const bool refused =
                r.row->writes && !r.caller.privileged &&
                ModelNeedsPrivilege(root, keyChange ? r.v.keyPath + L"\\" + r.v.name : r.v.keyPath,
                                    keyChange ? nullptr : &r.v.name, r.id == kConfigDeleteKey);
            // The fake machine store answers everything with 0, and the
            // requests drawn here are far from any limit or share.
            FUZZ_CHECK(result == (refused ? kVaultNotAuthorized : 0));
            FUZZ_CHECK((machine.calls > before) == !refused);
        } else if (r.v.storeKind <= 2 && r.v.rootKey != 2) {
            const bool userRoot = r.v.rootKey == Device::Config::HKEY_CURRENT_USER_ROOT;
            if (userRoot && ModelPartition(r.caller).empty()) {
                FUZZ_CHECK(result == kVaultCallerUnknown);
                continue;
            }
            if (!r.row->writes || result != 0) continue;
            ReadBack(handler, r, r.caller);
            // SYSTEM in the session of the user whose part was written reads the same.
            if (userRoot && ModelPartition(r.caller) == kSessionUser)
                ReadBack(handler, r, DrawCaller(4));
        } else {
            FUZZ_CHECK(result == kVaultUnknownStore);
        }
    }
    CheckJournal(store1);
    CheckJournal(store2);
    return 0;
}
