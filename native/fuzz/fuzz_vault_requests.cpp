// The vault service's request reader and its stores. The input is a series of
// requests, each either raw bytes as the body of a configuration request or
// fields drawn from the input and packed as a client would. Checked: every
// request gets a reply of the right class that reads back whole; nothing
// reaches the machine-wide store outside HKLM and the configuration root
// (the fake store aborts otherwise), and such a request is answered with the
// refusal; a value written to a service store reads back the same; and each
// service store's journal replays to the tree it kept.
//
// Input per request: selector byte, form byte, 16-bit length, that many bytes.
#include "core/config_requests.h"
#include "core/vault_results.h"
#include "fuzz_support.h"
#include "vault/request_handler.h"
#include "vault_fakes.h"

#include <cstring>
#include <memory>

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

// A key path: one of the spellings that matter to the root check, then
// components from the input.
std::wstring KeyPath(fuzz::Reader& in) {
    static const wchar_t* const kStarts[] = {L"",
                                             fuzz::kConfigRoot,
                                             L"software\\halvern\\PELLMARK",
                                             L"SOFTWARE\\Halvern",
                                             L"SOFTWARE\\Halvern\\PellmarkX",
                                             L"\\SOFTWARE\\Halvern\\Pellmark",
                                             L"SOFTWARE\\\\Halvern\\Pellmark",
                                             L"Keys"};
    std::wstring path = kStarts[in.Byte() % std::size(kStarts)];
    for (size_t n = in.Byte() % 4; n > 0; --n) {
        const uint8_t sep = in.Byte() % 4;
        path += sep == 0 ? L"" : sep == 3 ? L"\\\\" : L"\\";
        path += Text(in, 6);
    }
    return path;
}

struct Request {
    const ConfigRequestRow* row = nullptr;
    int32_t id = 0;
    bool structured = false;
    ConfigFieldValues v;
    std::unique_ptr<CVESKMessage> message;
};

void Draw(fuzz::Reader& in, Request& r) {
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
    r.v.keyPath = KeyPath(f);
    r.v.name = (form & 0x80) ? L"" : Text(f, 12);
    size_t n = 0;
    const uint8_t* blob = f.Take(f.Byte(), n);
    r.v.blob.Assign(static_cast<int32_t>(n), blob);
    r.v.number = static_cast<int32_t>(f.U32());
    r.v.text = Text(f, 40);
    for (size_t k = f.Byte() % 5; k > 0; --k) r.v.list.push_back(Text(f, 10));
    auto packed = PackConfigRequest(*r.row, ConfigFieldRefs(r.v));
    r.message = fuzz::Received(r.id, packed->Body().GetData(),
                               static_cast<size_t>(packed->Body().GetLength()));
}

// The read that returns what a successful write stored, and the check of it.
void ReadBack(veskaccess::CRequestHandler& handler, const Request& w) {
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
    auto reply = handler.Handle(*request);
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
    fuzz::CheckedMachineStore machine;
    fuzz::MemoryVaultStore store1(1), store2(2);
    veskaccess::CRequestHandler handler(machine, store1, store2, fuzz::kConfigRoot);
    fuzz::Reader in(data, size);
    for (int i = 0; i < 64 && in.Left() > 0; ++i) {
        Request r;
        Draw(in, r);
        const int before = machine.calls;
        auto reply = handler.Handle(*r.message);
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
        if (r.v.storeKind == 0) {
            const bool inside =
                r.v.rootKey == Device::Config::HKEY_LOCAL_MACHINE_ROOT && InsideRoot(r.v.keyPath) &&
                (r.id != kConfigDeleteKey || InsideRoot(r.v.keyPath + L"\\" + r.v.name));
            FUZZ_CHECK(inside == (machine.calls > before));
            if (!inside) FUZZ_CHECK(result == kVaultOutsideRoot || result == kVaultUnknownStore);
        } else if (r.v.storeKind <= 2 && r.v.rootKey != 2) {
            if (r.row->writes && result == 0) ReadBack(handler, r);
        } else {
            FUZZ_CHECK(result == kVaultUnknownStore);
        }
    }
    CheckJournal(store1);
    CheckJournal(store2);
    return 0;
}
