// The wrapper against the Lookout substitute: codes, values, log lines, a
// Lookout that is missing or lacks the interface, and a connection that
// survives the thread that made it and the object's disconnection.
#include "policy/lookout_wrapper.h"

#include "common/log_capture.h"
#include "common/lookout_substitute_fixture.h"
#include "core/com_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace {

using LookoutWrapper::CPolicyWrapper;
using testutil::LookoutSubstitute;

constexpr wchar_t kBoolTag[] = L"LookoutWrapper::CPolicyWrapper::GetResolvedBoolPolicy";
constexpr wchar_t kULongTag[] = L"LookoutWrapper::CPolicyWrapper::GetResolvedULongPolicy";
constexpr wchar_t kStringTag[] = L"LookoutWrapper::CPolicyWrapper::GetResolvedStringPolicy";

class LookoutWrapperTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(LookoutSubstitute::Register()) << "Lookout.dll not registered";
    }
    void TearDown() override {
        LookoutSubstitute::OfferInterface(true);
        for (const auto* id : {L"lw_bool", L"lw_ulong", L"lw_string"}) LookoutSubstitute::Clear(id);
    }
    testutil::ComApartment apartment_;
};

TEST_F(LookoutWrapperTest, BoolAnswers) {
    CPolicyWrapper wrapper;
    const struct {
        std::optional<DWORD> errorCode;
        DWORD value;
        int32_t code;
        bool delivered;  // value written
        bool result;
    } cases[] = {
        {0, 1, 0, true, true},
        {5, 1, 5, true, true},
        {0, 0xFFFFFFFF, 0, true, false},  // -1 is not 1
        {0, 2, 0, true, false},
        {12, 1, 12, false, false},
        {13, 1, 2, false, false},
        {std::nullopt, 1, 2, false, false},  // Lookout left the preset alone
    };
    for (const auto& c : cases) {
        LookoutSubstitute::Set(L"lw_bool", {c.errorCode, c.value});
        bool value = !c.result;  // the opposite of what a delivery would write
        const bool before = value;
        EXPECT_EQ(wrapper.GetResolvedBoolPolicy(L"lw_bool", value), c.code);
        EXPECT_EQ(value, c.delivered ? c.result : before);
    }
}

TEST_F(LookoutWrapperTest, ULongAndStringAnswers) {
    CPolicyWrapper wrapper;
    LookoutSubstitute::Set(L"lw_ulong", {5, 4000000000u});
    uint32_t number = 0;
    EXPECT_EQ(wrapper.GetResolvedULongPolicy(L"lw_ulong", number), 5);
    EXPECT_EQ(number, 4000000000u);

    LookoutSubstitute::Set(L"lw_ulong", {std::nullopt, 7});
    EXPECT_EQ(wrapper.GetResolvedULongPolicy(L"lw_ulong", number), 2);

    LookoutSubstitute::Set(L"lw_string", {0, std::nullopt, L"héllo wörld"});
    std::wstring text = L"old";
    EXPECT_EQ(wrapper.GetResolvedStringPolicy(L"lw_string", text), 0);
    EXPECT_EQ(text, L"héllo wörld");

    LookoutSubstitute::Set(L"lw_string", {0, std::nullopt, std::nullopt, true});
    text = L"old";
    EXPECT_EQ(wrapper.GetResolvedStringPolicy(L"lw_string", text), 0);
    EXPECT_EQ(text, L"");  // success without a string: empty

    LookoutSubstitute::Set(L"lw_string", {13, std::nullopt, L"ignored"});
    text = L"old";
    EXPECT_EQ(wrapper.GetResolvedStringPolicy(L"lw_string", text), 2);
    EXPECT_EQ(text, L"old");

    LookoutSubstitute::Clear(L"lw_string");  // an unknown policy: the substitute answers 3
    EXPECT_EQ(wrapper.GetResolvedStringPolicy(L"lw_string", text), 3);
}

TEST_F(LookoutWrapperTest, LogLinesTellSuccessAndFailure) {
    CPolicyWrapper wrapper;
    testutil::LogCapture log;
    LookoutSubstitute::Set(L"lw_bool", {5, 1});
    bool b = false;
    wrapper.GetResolvedBoolPolicy(L"lw_bool", b);
    LookoutSubstitute::Set(L"lw_ulong", {0, 42});
    uint32_t n = 0;
    wrapper.GetResolvedULongPolicy(L"lw_ulong", n);
    LookoutSubstitute::Set(L"lw_string", {0, std::nullopt, L"abc"});
    std::wstring s;
    wrapper.GetResolvedStringPolicy(L"lw_string", s);
    LookoutSubstitute::Set(L"lw_bool", {13, 1});
    wrapper.GetResolvedBoolPolicy(L"lw_bool", b);

    EXPECT_EQ(log.Messages(kBoolTag),
              (std::vector<std::wstring>{
                  L"Successful. Policy ID = lw_bool, Policy Value = True",
                  L"Failed. Policy ID = lw_bool, Error Code = 13",  // as received
              }));
    EXPECT_EQ(log.Messages(kULongTag),
              std::vector<std::wstring>{L"Successful. Policy ID = lw_ulong, Policy Value = 42"});
    EXPECT_EQ(log.Messages(kStringTag),
              std::vector<std::wstring>{L"Successful. Policy ID = lw_string, Policy Value = abc"});
    for (const auto& l : log.Lines()) {
        if (l.tag == kBoolTag) {
            EXPECT_EQ(l.levelWord, 3u);
        }
    }
}

TEST_F(LookoutWrapperTest, LookoutWithoutTheInterfaceRaisesEPointerOnEveryQuery) {
    LookoutSubstitute::OfferInterface(false);
    CPolicyWrapper wrapper;                   // accepted
    LookoutSubstitute::OfferInterface(true);  // too late: the wrapper connects once
    bool b = false;
    try {
        wrapper.GetResolvedBoolPolicy(L"lw_bool", b);
        ADD_FAILURE() << "no error raised";
    } catch (const policy::ComError& e) {
        EXPECT_EQ(e.hr(), E_POINTER);
    }
    std::wstring s;
    EXPECT_THROW(wrapper.GetResolvedStringPolicy(L"lw_string", s), policy::ComError);
}

TEST_F(LookoutWrapperTest, MissingLookoutRaisesTheCreationError) {
    ASSERT_TRUE(LookoutSubstitute::Unregister());
    try {
        CPolicyWrapper wrapper;
        ADD_FAILURE() << "created without Lookout";
    } catch (const policy::ComError& e) {
        EXPECT_EQ(e.hr(), REGDB_E_CLASSNOTREG);
    }
    ASSERT_TRUE(LookoutSubstitute::Register());
    EXPECT_NO_THROW(CPolicyWrapper());
}

// Runs `work` on a new thread in the apartment `model` and tells whether it
// finished within a limit generous enough for a loaded machine ("does not
// hang"; an answer takes milliseconds).
class ApartmentThread {
  public:
    static constexpr DWORD kAnswerLimitMs = 5000;

    ApartmentThread(DWORD model, std::function<void()> work)
        : done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = std::thread([this, model, work = std::move(work)] {
            {
                testutil::ComApartment apartment(model);
                try {
                    work();
                } catch (const policy::ComError& e) {
                    ADD_FAILURE() << "raised 0x" << std::hex << e.hr();
                }
            }
            ::SetEvent(done_.get());
        });
    }
    ~ApartmentThread() { thread_.join(); }
    bool FinishedInTime() { return ::WaitForSingleObject(done_.get(), kAnswerLimitMs) == 0; }

  private:
    platform::UniqueHandle done_;
    std::thread thread_;
};

// A query from a fresh thread of each apartment kind: all must answer true.
void ExpectAnswersFromNewThreads(CPolicyWrapper& wrapper) {
    for (const DWORD model : {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED}) {
        int32_t code = -1;
        bool value = false;
        ApartmentThread t(model, [&] { code = wrapper.GetResolvedBoolPolicy(L"lw_bool", value); });
        EXPECT_TRUE(t.FinishedInTime()) << "apartment " << model;
        EXPECT_EQ(code, 0) << "apartment " << model;
        EXPECT_TRUE(value) << "apartment " << model;
    }
}

using LookoutConnectionTest = LookoutWrapperTest;

TEST_F(LookoutConnectionTest, OutlivesTheSingleThreadedApartmentOfTheFirstQuery) {
    LookoutSubstitute::Set(L"lw_bool", {0, 1});
    std::unique_ptr<CPolicyWrapper> wrapper;
    ApartmentThread(COINIT_APARTMENTTHREADED, [&] {
        wrapper = std::make_unique<CPolicyWrapper>();
        bool value = false;
        EXPECT_EQ(wrapper->GetResolvedBoolPolicy(L"lw_bool", value), 0);
    });  // the first caller's apartment is gone
    ASSERT_TRUE(wrapper);
    ExpectAnswersFromNewThreads(*wrapper);
    bool value = false;  // and the test's own apartment
    EXPECT_EQ(wrapper->GetResolvedBoolPolicy(L"lw_bool", value), 0);
    EXPECT_TRUE(value);
}

TEST_F(LookoutConnectionTest, FirstCallerThatStopsPumpingBlocksNobody) {
    LookoutSubstitute::Set(L"lw_bool", {0, 1});
    std::unique_ptr<CPolicyWrapper> wrapper;
    const platform::UniqueHandle created(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const platform::UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ApartmentThread blocker(COINIT_APARTMENTTHREADED, [&] {
        wrapper = std::make_unique<CPolicyWrapper>();
        bool value = false;
        wrapper->GetResolvedBoolPolicy(L"lw_bool", value);
        ::SetEvent(created.get());
        ::WaitForSingleObject(release.get(), INFINITE);  // no message pumping
        // Serve what may still be queued for this apartment before it goes.
        for (int i = 0; i < 50; ++i) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
    });
    ASSERT_EQ(::WaitForSingleObject(created.get(), ApartmentThread::kAnswerLimitMs), 0u);
    for (const DWORD model : {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED}) {
        int32_t code = -1;
        bool value = false;
        {
            ApartmentThread t(model,
                              [&] { code = wrapper->GetResolvedBoolPolicy(L"lw_bool", value); });
            EXPECT_TRUE(t.FinishedInTime()) << "apartment " << model;
            if (::testing::Test::HasFailure()) ::SetEvent(release.get());  // let a hung call end
        }
        EXPECT_EQ(code, 0) << "apartment " << model;
        EXPECT_TRUE(value) << "apartment " << model;
    }
    ::SetEvent(release.get());
}

using LookoutExport = LONG(WINAPI*)();
LookoutExport SubstituteExport(const char* name) {
    return reinterpret_cast<LookoutExport>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"Lookout.dll"), name)));
}

// The substitute's test export: CoDisconnectObject on its live objects.
LONG DisconnectLookoutObjects() {
    const LookoutExport fn = SubstituteExport("DisconnectObjects");
    if (!fn) return -1;
    LONG disconnected = -1;
    // The object lives in the multithreaded apartment; disconnect it from there.
    ApartmentThread(COINIT_MULTITHREADED, [&] { disconnected = fn(); });
    return disconnected;
}

// How many Lookout objects were ever made: one more for each connection.
LONG CreatedLookoutObjects() {
    const LookoutExport fn = SubstituteExport("CreatedObjects");
    return fn ? fn() : -1;
}

TEST_F(LookoutConnectionTest, NextQueryAfterDisconnectionConnectsAgainAndAnswers) {
    LookoutSubstitute::Set(L"lw_bool", {0, 1});
    LookoutSubstitute::Set(L"lw_string", {0, std::nullopt, L"again"});
    CPolicyWrapper wrapper;
    bool value = false;
    ASSERT_EQ(wrapper.GetResolvedBoolPolicy(L"lw_bool", value), 0);

    ASSERT_GE(DisconnectLookoutObjects(), 1);
    value = false;
    EXPECT_EQ(wrapper.GetResolvedBoolPolicy(L"lw_bool", value),
              0);  // this (single-threaded) apartment
    EXPECT_TRUE(value);
    ExpectAnswersFromNewThreads(wrapper);

    ASSERT_GE(DisconnectLookoutObjects(), 1);
    ExpectAnswersFromNewThreads(wrapper);  // the first to ask is in the multithreaded one
    std::wstring text;
    EXPECT_EQ(wrapper.GetResolvedStringPolicy(L"lw_string", text), 0);
    EXPECT_EQ(text, L"again");

    // Gone and not to be had again: the creation error, then the next query retries.
    ASSERT_GE(DisconnectLookoutObjects(), 1);
    ASSERT_TRUE(LookoutSubstitute::Unregister());
    try {
        wrapper.GetResolvedBoolPolicy(L"lw_bool", value);
        ADD_FAILURE() << "answered without Lookout";
    } catch (const policy::ComError& e) {
        EXPECT_EQ(e.hr(), REGDB_E_CLASSNOTREG);
    }
    ASSERT_TRUE(LookoutSubstitute::Register());
    value = false;
    EXPECT_EQ(wrapper.GetResolvedBoolPolicy(L"lw_bool", value), 0);
    EXPECT_TRUE(value);
}

// Every failure that means Lookout's object or its apartment is gone makes the
// wrapper connect again once (a new object) and ask again; any other failure
// is Lookout's answer and is judged by its error code. Wine answers a
// disconnected proxy with one code of its own, so the substitute's method
// returns each code here.
TEST_F(LookoutConnectionTest, EveryCodeThatMeansLookoutIsGoneConnectsAgain) {
    const struct {
        HRESULT hr;
        bool gone;
    } cases[] = {
        {RPC_E_DISCONNECTED, true},
        {CO_E_OBJNOTCONNECTED, true},
        {RPC_E_SERVER_DIED, true},
        {RPC_E_SERVER_DIED_DNE, true},
        {CO_E_OBJNOTREG, true},
        {RPC_E_INVALID_OBJECT, true},
        {HRESULT_FROM_WIN32(RPC_S_UNKNOWN_IF), true},
        {HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), true},
        {HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), true},
        {HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE), true},
        {E_FAIL, false},
        {E_INVALIDARG, false},
        {RPC_E_CALL_REJECTED, false},
    };
    CPolicyWrapper wrapper;
    for (const auto& c : cases) {
        LookoutSubstitute::Set(L"lw_bool", {0, 1, std::nullopt, false, static_cast<DWORD>(c.hr)});
        const LONG before = CreatedLookoutObjects();
        bool value = false;
        wrapper.GetResolvedBoolPolicy(L"lw_bool", value);
        EXPECT_EQ(CreatedLookoutObjects() - before, c.gone ? 1 : 0) << std::hex << c.hr;
    }
}

// A thread that stays in one apartment between the tasks it is given, so that
// what a query keeps for the apartment lives from one task to the next.
class ApartmentWorker {
  public:
    explicit ApartmentWorker(DWORD model)
        : go_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          done_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          thread_([this, model] {
              testutil::ComApartment apartment(model);
              for (;;) {
                  ::WaitForSingleObject(go_.get(), INFINITE);
                  if (!task_) return;
                  try {
                      task_();
                  } catch (const policy::ComError& e) {
                      ADD_FAILURE() << "raised 0x" << std::hex << e.hr();
                  }
                  ::SetEvent(done_.get());
              }
          }) {}
    ~ApartmentWorker() {
        task_ = nullptr;
        ::SetEvent(go_.get());
        thread_.join();
    }
    ApartmentWorker(const ApartmentWorker&) = delete;
    ApartmentWorker& operator=(const ApartmentWorker&) = delete;

    // Runs `task` there; false when it did not finish in time.
    bool Run(std::function<void()> task) {
        task_ = std::move(task);
        ::SetEvent(go_.get());
        return ::WaitForSingleObject(done_.get(), ApartmentThread::kAnswerLimitMs) == 0;
    }

  private:
    platform::UniqueHandle go_, done_;
    std::function<void()> task_;
    std::thread thread_;  // last: it starts once the rest is in place
};

// True when the wrapper answers lw_bool (set to true) on this thread.
bool AnswersTrue(CPolicyWrapper& wrapper) {
    bool value = false;
    return wrapper.GetResolvedBoolPolicy(L"lw_bool", value) == 0 && value;
}

// Single-threaded apartments keep their proxy between queries; a disconnection
// must retire every kept proxy with one new connection, not one per apartment
// nor a query that fails on a proxy of the old one.
TEST_F(LookoutConnectionTest, AfterReconnectEveryApartmentThatKeptAProxyAnswers) {
    LookoutSubstitute::Set(L"lw_bool", {0, 1});
    CPolicyWrapper wrapper;
    ApartmentWorker workers[] = {ApartmentWorker(COINIT_APARTMENTTHREADED),
                                 ApartmentWorker(COINIT_APARTMENTTHREADED),
                                 ApartmentWorker(COINIT_MULTITHREADED)};
    const auto everyoneAnswers = [&] {
        for (ApartmentWorker& worker : workers) {
            bool answered = false;
            EXPECT_TRUE(worker.Run([&] { answered = AnswersTrue(wrapper); }));
            EXPECT_TRUE(answered);
        }
        EXPECT_TRUE(AnswersTrue(wrapper));  // the test's own apartment
    };
    everyoneAnswers();
    const LONG created = CreatedLookoutObjects();
    ASSERT_GE(created, 1);
    everyoneAnswers();  // from what each apartment kept
    EXPECT_EQ(CreatedLookoutObjects(), created);

    for (int round = 1; round <= 2; ++round) {
        ASSERT_GE(DisconnectLookoutObjects(), 1);
        everyoneAnswers();
        everyoneAnswers();
        EXPECT_EQ(CreatedLookoutObjects(), created + round) << "round " << round;
    }
}

// A thread may leave its apartment and join another, of either kind: what it
// kept for the old one must not be used (nor released) in the new one.
TEST_F(LookoutConnectionTest, ThreadThatJoinsAnotherApartmentAnswersOnTheSameConnection) {
    LookoutSubstitute::Set(L"lw_bool", {0, 1});
    CPolicyWrapper wrapper;
    const LONG created = CreatedLookoutObjects();
    const DWORD models[] = {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED,
                            COINIT_APARTMENTTHREADED, COINIT_APARTMENTTHREADED};
    int answers = 0;
    std::thread([&] {
        for (const DWORD model : models) {
            testutil::ComApartment apartment(model);
            for (int query = 0; query < 2; ++query) answers += AnswersTrue(wrapper) ? 1 : 0;
        }
    }).join();
    EXPECT_EQ(answers, 2 * static_cast<int>(std::size(models)));
    EXPECT_EQ(CreatedLookoutObjects(), created);  // no query found its proxy dead
}

}  // namespace
