// Fails each allocation in turn (N = 1, 2, ... until the operation completes
// without reaching N) through the library's operations: operator new, malloc
// and its kin, and BSTRs, counted together in the order they happen. At every point: no
// exception leaves the operation, the result is the contract's failure result
// or the right answer, no handle is left behind, and the next call answers.
#include "common/log_test_support.h"
#include "common/lookout_substitute_fixture.h"
#include "common/process_resources.h"
#include "common/temp_dir.h"
#include "common/trusted_server.h"
#include "config/config_store_table.h"
#include "core/write_log.h"
#include "failing_new.h"
#include "pipe/named_pipe_client.h"
#include "platform/unique_resource.h"
#include "policy/dll/automation_classes.h"
#include "policy/dll/class_factory.h"
#include "policy/policy_mgr_stub.h"
#include "stores/config_ini.h"
#include "stores/config_registry.h"
#include "vault_service/vault_service.h"
#include "vault_service/vault_store.h"
#include "vesk/config_file.h"
#include "zozad_h.h"

#include <gtest/gtest.h>
#include <winternl.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Device::Config;
using platform::Bstr;
using platform::ComPtr;

using testutil::OpenHandle;

// This process's open handles (GetProcessHandleCount answers 0 under Wine).
std::vector<OpenHandle> OwnHandles() {
    return testutil::ProcessHandles(::GetCurrentProcessId()).value_or(std::vector<OpenHandle>{});
}

// What the object manager says of a handle: its type's name
// (ObjectTypeInformation) or the object's name (ObjectNameInformation).
std::string ObjectText(const OpenHandle& h, ULONG what) {
    using QueryObjectFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<QueryObjectFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    std::vector<ULONG_PTR> buffer(512);
    ULONG needed = 0;
    const ULONG bytes = static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR));
    if (query(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(h.value)), what, buffer.data(), bytes,
              &needed) != 0)
        return "?";
    // Both answers start with a UNICODE_STRING.
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    std::string narrow;
    for (USHORT i = 0; i < name->Length / sizeof(wchar_t); ++i)
        narrow += name->Buffer[i] < 0x80 ? static_cast<char>(name->Buffer[i]) : '?';
    return narrow;
}
constexpr ULONG kObjectNameInformation = 1, kObjectTypeInformation = 2;

std::string DescribeHandle(const OpenHandle& h) {
    char value[16];
    std::snprintf(value, sizeof value, "0x%x", h.value);
    std::string out = std::string(value) + " " + ObjectText(h, kObjectTypeInformation);
    if (const std::string name = ObjectText(h, kObjectNameInformation); !name.empty())
        out += " \"" + name + "\"";
    return out;
}

// Which kinds of handle are more in `now` than in `then`, each with the
// handles of that kind that `then` did not have, e.g.
// "Event 12 -> 13 (not there before: 0xe4 Event, 0xf0 Event)".
std::string HandleRise(const std::vector<OpenHandle>& then, const std::vector<OpenHandle>& now) {
    auto count = [](const std::vector<OpenHandle>& list, BYTE type) {
        return std::count_if(list.begin(), list.end(),
                             [type](const OpenHandle& h) { return h.type == type; });
    };
    std::string out;
    std::vector<BYTE> types;
    for (const OpenHandle& h : now) {
        if (std::find(types.begin(), types.end(), h.type) != types.end()) continue;
        types.push_back(h.type);
        const auto before = count(then, h.type), after = count(now, h.type);
        if (after <= before) continue;
        std::string added;
        for (const OpenHandle& other : now)
            if (other.type == h.type && std::find(then.begin(), then.end(), other) == then.end())
                added += (added.empty() ? "" : ", ") + DescribeHandle(other);
        out += (out.empty() ? "" : "; ") + ObjectText(h, kObjectTypeInformation) + " " +
               std::to_string(before) + " -> " + std::to_string(after) +
               " (not there before: " + added + ")";
    }
    return out.empty() ? "no kind of handle rose" : out;
}

// The process's handles, less the events the pipe transfers keep for reuse:
// the pool grows to the number of transfers running at once, which is not a leak.
DWORD HandleCount(const std::vector<OpenHandle>& handles) {
    return static_cast<DWORD>(handles.size() - pipe_transport::TransferEventsOwned());
}
DWORD HandleCount() {
    return HandleCount(OwnHandles());
}

// Pipe workers of the in-process vault service may still hold the last
// client's connection when counting starts, and re-arm their instances after
// it leaves: fewer handles than before is no leak, and more are given a
// moment to go.
// The count once the service's threads have finished re-arming after the
// previous exchange: unchanged over three samples 20 ms apart (2 s at most).
DWORD StableHandleCount() {
    DWORD last = HandleCount();
    int same = 0;
    for (int i = 0; i < 100 && same < 3; ++i) {
        ::Sleep(20);
        const DWORD n = HandleCount();
        same = n == last ? same + 1 : 0;
        last = n;
    }
    return last;
}

DWORD HandleCountSettledTo(DWORD expected) {
    DWORD n = HandleCount();
    for (int i = 0; i < 100 && n > expected; ++i) {
        ::Sleep(20);
        n = HandleCount();
    }
    return n;
}

// The threads runtime linked into this executable keeps its threads in a list
// behind one process-wide lock, and gives that lock a wait event only when two
// threads first meet at it: a thread starting up while its creator already
// joins it, which a loaded machine makes possible at any point of a sweep. The
// event then lasts as long as the process, so it is no leak, but made during
// a sweep it would be counted as one. So the threads meet there once, before
// anything is counted: the runtime calls a thread's key destructors while it
// holds that lock, and the destructor below keeps holding it until the joining
// thread waits at it, which shows as one more event in the process.
struct LockMeeting {
    platform::UniqueHandle inside{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    BYTE eventType = 0;
    bool met = false;
};

size_t HandlesOfType(BYTE type) {
    const std::vector<OpenHandle> handles = OwnHandles();
    return static_cast<size_t>(std::count_if(
        handles.begin(), handles.end(), [type](const OpenHandle& h) { return h.type == type; }));
}

void HoldTheRuntimeLockUntilTheJoinerWaits(void* meeting) {
    LockMeeting& m = *static_cast<LockMeeting*>(meeting);
    const size_t events = HandlesOfType(m.eventType);
    ::SetEvent(m.inside.get());
    for (int i = 0; i < 500 && !m.met; ++i) {
        m.met = HandlesOfType(m.eventType) > events;
        if (!m.met) ::Sleep(10);
    }
}

bool MeetAtTheThreadRuntimesLock() {
    LockMeeting meeting;
    if (!meeting.inside) return false;
    const auto inside = reinterpret_cast<ULONG_PTR>(meeting.inside.get());
    for (const OpenHandle& h : OwnHandles())
        if (h.value == inside) meeting.eventType = h.type;
    pthread_key_t key;
    if (pthread_key_create(&key, &HoldTheRuntimeLockUntilTheJoinerWaits) != 0) return false;
    std::thread thread([&] { pthread_setspecific(key, &meeting); });
    ::WaitForSingleObject(meeting.inside.get(), 5000);
    thread.join();  // waits at the lock while the destructor holds it
    pthread_key_delete(key);
    return meeting.met;
}

class ThreadRuntimeLockMet : public ::testing::Environment {
    void SetUp() override {
        ASSERT_TRUE(MeetAtTheThreadRuntimesLock())
            << "no wait event appeared for the threads runtime's lock; the handle counts "
               "below may take it for a leak";
    }
};
[[maybe_unused]] ::testing::Environment* const g_threadRuntimeLockMet =
    ::testing::AddGlobalTestEnvironment(new ThreadRuntimeLockMet);

// One operation. `prepare` (not armed) sets the scene before every run and
// before handles are counted, taking down what an earlier run built; `run`
// makes the operation while the allocator is armed and keeps what it
// answered; `judge` looks at that afterwards: empty when it is the right
// answer, or (failed: the allocation failure was reached) the contract's
// failure result.
struct Operation {
    std::string name;
    std::function<void()> prepare;
    std::function<void()> run;
    std::function<std::string(bool failed)> judge;
};

struct SweepResult {
    long points = 0;                      // failure points reached
    long byKind[allocfail::kKinds] = {};  // of them, each kind of allocation
    std::vector<std::string> faults;
};

// Runs `run` and reports an escaping exception without allocating.
bool RunCatching(const Operation& op, char (&escaped)[128]) {
    escaped[0] = '\0';
    try {
        op.run();
        return true;
    } catch (const std::exception& e) {
        std::snprintf(escaped, sizeof escaped, "exception escaped: %s", e.what());
    } catch (...) {
        std::snprintf(escaped, sizeof escaped, "exception escaped");
    }
    return false;
}

SweepResult Sweep(const Operation& op) {
    SweepResult out;
    char escaped[128];
    auto fault = [&](long n, const std::string& what) {
        out.faults.push_back(op.name + " N=" + std::to_string(n) + " (" +
                             allocfail::KindName(allocfail::FailedKind()) + "): " + what);
    };
    if (op.prepare) op.prepare();
    if (!RunCatching(op, escaped) || !op.judge(false).empty()) {
        fault(0, "wrong before the sweep: " + std::string(escaped) + op.judge(false));
        return out;
    }
    if (op.prepare) op.prepare();
    const DWORD baseline = StableHandleCount();
    const std::vector<OpenHandle> baselineHandles = OwnHandles();
    constexpr long kMaxPoints = 20000;
    for (long n = 1; n <= kMaxPoints; ++n) {
        if (op.prepare) op.prepare();
        const std::vector<OpenHandle> handlesBefore = OwnHandles();
        const DWORD before = HandleCount(handlesBefore);
        allocfail::FailNth(n);
        const bool returned = RunCatching(op, escaped);
        const bool reached = allocfail::Disarm();
        if (!returned) fault(n, escaped);
        if (!reached) {
            if (const std::string wrong = op.judge(false); returned && !wrong.empty())
                fault(n, "completed with a wrong answer: " + wrong);
            return out;
        }
        ++out.points;
        ++out.byKind[static_cast<int>(allocfail::FailedKind())];
        if (const std::string wrong = op.judge(true); returned && !wrong.empty()) fault(n, wrong);
        // Handles are counted once the scene is set again, as for `before`:
        // what the run built and the scene takes down (the policy stub, and
        // with it the apartment's remoting, whose listener Wine's own threads
        // set up after the call returns) is no leak, and is gone by then.
        // `before` may have been taken while the service was still re-arming
        // after the previous exchange: a count above it is a leak only if it
        // stays above the settled count of the sweep's start as well.
        if (op.prepare) op.prepare();
        if (DWORD after = HandleCountSettledTo(before); after > before) {
            after = StableHandleCount();
            if (after > std::max(before, baseline))
                fault(n, "handles " + std::to_string(std::max(before, baseline)) + " -> " +
                             std::to_string(after) + ": " +
                             HandleRise(before >= baseline ? handlesBefore : baselineHandles,
                                        OwnHandles()));
        }
        // The next call answers.
        if (!RunCatching(op, escaped))
            fault(n, std::string("next call: ") + escaped);
        else if (const std::string wrong = op.judge(false); !wrong.empty())
            fault(n, "next call: " + wrong);
    }
    fault(kMaxPoints, "the operation never completed");
    return out;
}

void ExpectSweepPasses(const Operation& op) {
    const SweepResult r = Sweep(op);
    std::printf("sweep %s: %ld failure points (new %ld, malloc %ld, BSTR %ld)\n", op.name.c_str(),
                r.points, r.byKind[static_cast<int>(allocfail::Kind::kNew)],
                r.byKind[static_cast<int>(allocfail::Kind::kMalloc)],
                r.byKind[static_cast<int>(allocfail::Kind::kBstr)]);
    std::string all;
    for (size_t i = 0; i < r.faults.size() && i < 8; ++i) all += r.faults[i] + "\n";
    EXPECT_TRUE(r.faults.empty()) << r.faults.size() << " faults, first ones:\n" << all;
}

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

// Each kind of allocation, kept where the compiler cannot drop it: true when
// it succeeded. What a slot held is released first.
struct Allocation {
    const char* name;
    allocfail::Kind kind;
    bool (*make)(int slot);
};
std::unique_ptr<int> g_objects[3];
void* volatile g_blocks[3];
platform::Bstr g_bstrs[3];

bool MakeObject(int slot) {
    g_objects[slot].reset();
    try {
        g_objects[slot] = std::make_unique<int>(slot);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
bool MakeNothrowObject(int slot) {
    g_objects[slot].reset(new (std::nothrow) int(slot));
    return g_objects[slot] != nullptr;
}
template <void* (*Alloc)()>
bool MakeBlock(int slot) {
    std::free(g_blocks[slot]);
    g_blocks[slot] = Alloc();
    return g_blocks[slot] != nullptr;
}
void* Malloc() {
    return std::malloc(16);
}
void* Calloc() {
    return std::calloc(4, 4);
}
void* Realloc() {
    return std::realloc(nullptr, 16);
}
bool MakeBstr(int slot) {
    g_bstrs[slot] = platform::Bstr::Copy(L"text");
    return g_bstrs[slot].get() != nullptr;
}

TEST(FailingAllocators, FailExactlyTheNthAllocationOnceArmed) {
    const Allocation kinds[] = {
        {"new", allocfail::Kind::kNew, &MakeObject},
        {"new (nothrow)", allocfail::Kind::kNew, &MakeNothrowObject},
        {"malloc", allocfail::Kind::kMalloc, &MakeBlock<&Malloc>},
        {"calloc", allocfail::Kind::kMalloc, &MakeBlock<&Calloc>},
        {"realloc", allocfail::Kind::kMalloc, &MakeBlock<&Realloc>},
        {"BSTR", allocfail::Kind::kBstr, &MakeBstr},
    };
    for (const auto& a : kinds) {
        SCOPED_TRACE(a.name);
        allocfail::FailNth(2);
        const bool first = a.make(0);
        const bool second = a.make(1);
        const bool third = a.make(2);
        const bool reached = allocfail::Disarm();
        EXPECT_TRUE(first);
        EXPECT_FALSE(second);
        EXPECT_TRUE(third);
        EXPECT_TRUE(reached);
        EXPECT_EQ(allocfail::FailedKind(), a.kind);
        allocfail::FailNth(1);
        EXPECT_FALSE(allocfail::Disarm());  // nothing allocated: not reached
    }
}

TEST(HandleCount, SeesAHandleLeftOpen) {
    const DWORD before = HandleCount();
    const platform::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    EXPECT_GT(before, 0u);
    EXPECT_EQ(HandleCount(), before + 1);
}

// A rise names the kinds of handle that rose and each new one, with its name.
TEST(HandleCount, NamesWhatWasLeftOpen) {
    const std::vector<OpenHandle> before = OwnHandles();
    const platform::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const platform::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, L"ZozadHandleRiseProbe"));
    ASSERT_TRUE(event && mutex);
    const std::vector<OpenHandle> now = OwnHandles();
    auto kindOf = [&now](HANDLE handle) {
        for (const OpenHandle& h : now)
            if (h.value == reinterpret_cast<ULONG_PTR>(handle)) return h.type;
        return BYTE{0};
    };
    auto count = [](const std::vector<OpenHandle>& list, BYTE type) {
        return std::to_string(std::count_if(
            list.begin(), list.end(), [type](const OpenHandle& h) { return h.type == type; }));
    };
    auto hex = [](HANDLE handle) {
        char text[24];
        std::snprintf(text, sizeof text, "0x%llx",
                      static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(handle)));
        return std::string(text);
    };
    const std::string rise = HandleRise(before, now);
    const BYTE eventKind = kindOf(event.get()), mutexKind = kindOf(mutex.get());
    const std::string parts[] = {
        "Event " + count(before, eventKind) + " -> " + count(now, eventKind),
        hex(event.get()) + " Event",
        "Mutant " + count(before, mutexKind) + " -> " + count(now, mutexKind),
        hex(mutex.get()) + " Mutant \"",
        "ZozadHandleRiseProbe\"",
    };
    for (const std::string& part : parts)
        EXPECT_NE(rise.find(part), std::string::npos) << part << " not in: " << rise;
    EXPECT_EQ(HandleRise(now, now), "no kind of handle rose");
}

// ---- policy queries through the COM interface --------------------------------

class PolicyQuerySweep : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(testutil::LookoutSubstitute::Register());
        testutil::LookoutSubstitute::Set(L"kw_af_bool", {0, 1});
        testutil::LookoutSubstitute::Set(L"kw_af_number", {0, 42});
        testutil::LookoutSubstitute::Set(L"kw_af_text", {0, std::nullopt, L"resolved text"});
    }
    void SetUp() override {
        ComPtr<IClassFactory> factory;
        ASSERT_HRESULT_SUCCEEDED(
            policy::GetClassObject(CLSID_KWPolicyProvider, IID_IClassFactory, factory.put_void()));
        ASSERT_HRESULT_SUCCEEDED(
            factory->CreateInstance(nullptr, IID_IKWPolicyProvider, provider_.put_void()));
    }
    // The calls run in the multithreaded apartment, where Lookout lives:
    // no proxy, no COM threads of its own to disturb the handle count.
    testutil::ComApartment apartment_{COINIT_MULTITHREADED};
    ComPtr<IKWPolicyProvider> provider_;
};

TEST_F(PolicyQuerySweep, EachQueryTypeAnswersOrRunsOutOfMemory) {
    const Bstr boolId = Bstr::Copy(L"kw_af_bool");
    const Bstr numberId = Bstr::Copy(L"kw_af_number");
    const Bstr textId = Bstr::Copy(L"kw_af_text");
    const Bstr fallback = Bstr::Copy(L"default text");
    HRESULT hr = E_UNEXPECTED;
    VARIANT_BOOL flag = VARIANT_FALSE;
    ULONG number = 0;
    platform::Bstr text;
    auto judge = [&](bool failed, bool right) -> std::string {
        if (failed && hr == E_OUTOFMEMORY) return {};
        return hr == S_OK && right ? "" : "hr " + Hex(hr);
    };
    const Operation ops[] = {
        {"RetrieveBoolPolicy", nullptr,
         [&] { hr = provider_->RetrieveBoolPolicy(boolId.get(), VARIANT_FALSE, &flag); },
         [&](bool failed) { return judge(failed, flag == VARIANT_TRUE); }},
        {"RetrieveUnsignedLongPolicy", nullptr,
         [&] { hr = provider_->RetrieveUnsignedLongPolicy(numberId.get(), 7, &number); },
         [&](bool failed) { return judge(failed, number == 42); }},
        {"RetrieveStringPolicy", [&] { text.reset(); },
         [&] {
             hr = provider_->RetrieveStringPolicy(textId.get(), fallback.get(), text.Receive());
         },
         [&](bool failed) { return judge(failed, text.view() == L"resolved text"); }},
        // The first query of the process: makes the policy stub and connects to Lookout.
        {"first RetrieveBoolPolicy", [] { CPolicyMgrStub::ResetInstanceForTesting(); },
         [&] { hr = provider_->RetrieveBoolPolicy(boolId.get(), VARIANT_FALSE, &flag); },
         [&](bool failed) { return judge(failed, flag == VARIANT_TRUE); }},
    };
    for (const auto& op : ops) ExpectSweepPasses(op);
}

// ---- the log call --------------------------------------------------------------

TEST(LogCallSweep, ALineIsWrittenOrDroppedWithNoWriter) {
    logtest::ClearSettings();
    logtest::SetSetting(L"LogLevel", 4);
    logtest::PrepareLogDir(L"Scribe");
    int32_t result = 0;
    ExpectSweepPasses(
        {"WriteLog", nullptr,
         [&] {
             result = WriteLog(logging::kScribe, logging::kLevelResult, 0, __LINE__, L"AllocFail",
                               L"value %s and %d", L"text", 42);
         },
         [&](bool failed) -> std::string {
             if (result == logging::kLogHandled) return {};
             // No writer to be had, or the line could not be formed.
             if (failed && (result == logging::kLogNoWriter || result == logging::kLogFormatFailed))
                 return {};
             return "result " + std::to_string(result);
         }});
    logtest::ClearSettings();
}

// ---- store operations ------------------------------------------------------------

// What a store operation answered.
struct Answer {
    ConfigResult code = 0;
    int32_t i = 0;
    uint32_t u = 0;
    std::wstring s;
    ByteList b;
    StringList l;
    bool operator==(const Answer&) const = default;
};

// Every store operation on `key` below `root` of `store`, judged against what
// it answered before the sweep (the stores' own tests check those answers):
// under failure any non-zero store result is the contract's answer too.
void SweepEveryStoreOperation(const std::string& storeName, CConfigInf& store, int32_t root,
                              const std::wstring& key) {
    store.CreateSubKey(root, key, L"Child");  // the INI store has no keys to make
    Answer answer, baseline;
    // Arguments are made before the allocator is armed: only the store allocates.
    const std::wstring child = key + L"\\Child";
    const std::wstring text = L"some text";
    const ByteList bytes{0, 1, 2, 255};
    const StringList items{L"one", L"two"};
    using Call = std::function<ConfigResult(Answer&)>;
    const struct {
        const char* name;
        std::function<void()> prepare;
        Call call;
    } calls[] = {
        {"CreateSubKey", nullptr, [&](Answer&) { return store.CreateSubKey(root, key, L"Child"); }},
        {"IsSubKeyExisted", nullptr,
         [&](Answer&) -> ConfigResult { return store.IsSubKeyExisted(root, child) ? 0 : 1; }},
        {"SetIntValue", nullptr, [&](Answer&) { return store.SetIntValue(root, key, L"Int", -7); }},
        {"GetIntValue", nullptr,
         [&](Answer& a) { return store.GetIntValue(root, key, L"Int", a.i); }},
        {"SetULongValue", nullptr,
         [&](Answer&) { return store.SetULongValue(root, key, L"ULong", 0xFFFFFFF0u); }},
        {"GetULongValue", nullptr,
         [&](Answer& a) { return store.GetULongValue(root, key, L"ULong", a.u); }},
        {"SetStringValue", nullptr,
         [&](Answer&) { return store.SetStringValue(root, key, L"Str", text); }},
        {"GetStringValue", nullptr,
         [&](Answer& a) { return store.GetStringValue(root, key, L"Str", a.s); }},
        {"SetBinaryValue", nullptr,
         [&](Answer&) { return store.SetBinaryValue(root, key, L"Bin", bytes); }},
        {"GetBinaryValue", nullptr,
         [&](Answer& a) { return store.GetBinaryValue(root, key, L"Bin", a.b); }},
        {"SetMultiStringValue", nullptr,
         [&](Answer&) { return store.SetMultiStringValue(root, key, L"Multi", items); }},
        {"GetMultiStringValue", nullptr,
         [&](Answer& a) { return store.GetMultiStringValue(root, key, L"Multi", a.l); }},
        {"GetSubKeyList", nullptr, [&](Answer& a) { return store.GetSubKeyList(root, key, a.l); }},
        {"GetSubValueNameList", nullptr,
         [&](Answer& a) { return store.GetSubValueNameList(root, key, a.l); }},
        {"RemoveValue", [&] { store.SetIntValue(root, key, L"Gone", 1); },
         [&](Answer&) { return store.RemoveValue(root, key, L"Gone"); }},
        {"RemoveSubKey", [&] { store.CreateSubKey(root, key, L"Doomed"); },
         [&](Answer&) { return store.RemoveSubKey(root, key, L"Doomed"); }},
    };
    for (const auto& c : calls) {
        bool haveBaseline = false;
        ExpectSweepPasses({storeName + " " + c.name,
                           [&] {
                               if (c.prepare) c.prepare();
                               answer = Answer{};
                           },
                           [&] { answer.code = c.call(answer); },
                           [&](bool failed) -> std::string {
                               if (!haveBaseline) {  // the answer before the sweep
                                   baseline = answer;
                                   haveBaseline = true;
                                   return {};
                               }
                               if (answer == baseline) return {};
                               if (failed && answer.code != kConfigOk) return {};
                               return "result " + Hex(static_cast<HRESULT>(answer.code)) +
                                      " (before the sweep " +
                                      Hex(static_cast<HRESULT>(baseline.code)) + ")";
                           }});
    }
}

TEST(StoreSweep, RegistryStoreOfTheCurrentUser) {
    CConfigInfRegistry store(std::make_unique<CConfigInfFile>(kStoreRegistry));
    SweepEveryStoreOperation("registry", store, HKEY_CURRENT_USER_ROOT,
                             L"Software\\ZozadAllocFail");
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ZozadAllocFail");
}

TEST(StoreSweep, IniStore) {
    testutil::TempDir dir;
    ::CreateDirectoryW((dir.path() + L"Data").c_str(), nullptr);
    CConfigInfIni store(dir.path());
    SweepEveryStoreOperation("ini", store, HKEY_LOCAL_MACHINE_ROOT, L"SOFTWARE\\ZozadAllocFail");
}

// The vault service in this process, on its real pipe name: each store
// operation of the vault-service store is one request kind it handles, and
// the registry store's machine-wide writes reach it redirected.
class VaultSweep : public ::testing::Test {
  protected:
    static constexpr const wchar_t* kRoot = L"SOFTWARE\\Halvern\\Pellmark";
    void SetUp() override {
        machine_ = std::make_unique<veskaccess::CVaultStore>(0, dir_.path() + L"machine.jnl");
        ASSERT_TRUE(machine_->Open());
        veskaccess::VaultServiceOptions o;
        o.pipe.pipeName = kVeskRequestPipeName;
        // A fixed pool: threads the pool would start while busy are not
        // leaks, and would make the handle count wander.
        o.pipe.workers = 2;
        o.pipe.maxWorkers = 2;
        o.pipe.ioTimeoutMs = 5000;
        o.dataDirectory = dir_.path() + L"Data";
        o.configRoot = kRoot;
        service_ = std::make_unique<veskaccess::CVaultService>(o, *machine_);
        ASSERT_TRUE(service_->Start()) << "the request pipe is taken";
    }
    void TearDown() override {
        if (service_) service_->Stop();
    }
    // The service runs in this process, which the library is to talk to.
    testutil::TrustServerProcess trust_{::GetCurrentProcessId()};
    // A failure in the service's part of an exchange drops the connection,
    // which the client opens again; without the second's wait before it, as
    // the sweep reaches that at each of the service's allocations.
    static bool NoWait(void*) { return true; }
    zozad::ScopedSeam<pipe_transport::ReopenWaitFunction> noWait_{pipe_transport::ReopenWaitSeam(),
                                                                  &NoWait};
    testutil::TempDir dir_;
    std::unique_ptr<veskaccess::CVaultStore> machine_;
    std::unique_ptr<veskaccess::CVaultService> service_;
};

TEST_F(VaultSweep, EveryOperationOfTheVaultServiceStore) {
    // Kind 0 is the machine store the service keeps for redirected requests.
    for (const int32_t kind : {kStoreRegistry, kStoreVault1, kStoreVault2}) {
        CConfigInfFile store(kind);
        SweepEveryStoreOperation("vault" + std::to_string(kind), store, HKEY_LOCAL_MACHINE_ROOT,
                                 std::wstring(kRoot) + L"\\AllocFail");
    }
}

TEST_F(VaultSweep, RedirectedMachineWideWrites) {
    // The registry store of an ordinary process hands machine-wide writes to
    // the service, which makes them in its machine store.
    CConfigInfRegistry store(std::make_unique<CConfigInfFile>(kStoreRegistry));
    int32_t value = 0;
    ConfigResult code = 0;
    const std::wstring key = std::wstring(kRoot) + L"\\Redirected";
    ExpectSweepPasses(
        {"redirected SetIntValue",
         [&] { machine_->RemoveValue(HKEY_LOCAL_MACHINE_ROOT, key, L"Value"); },
         [&] { code = store.SetIntValue(HKEY_LOCAL_MACHINE_ROOT, key, L"Value", 1234); },
         [&](bool failed) -> std::string {
             if (failed && code != kConfigOk) return {};
             value = 0;
             if (code != kConfigOk ||
                 machine_->GetIntValue(HKEY_LOCAL_MACHINE_ROOT, key, L"Value", value) !=
                     kConfigOk ||
                 value != 1234)
                 return "result " + Hex(static_cast<HRESULT>(code));
             return {};
         }});
}

}  // namespace
