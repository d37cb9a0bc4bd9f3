// An early-bound C++ client: creates the classes through COM and calls the
// dual interfaces by their virtual tables, as the agent's own programs do.
#include "integration_support.h"
#include "policy_setup.h"
#include "zozad_h.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using integration::ClearMachine;
using integration::Regsvr32;
using integration::SetMachineDword;
using integration::SetMachineString;
using integration::SetOverride;
using platform::Bstr;
using platform::ComPtr;
using testutil::LookoutSubstitute;

// Fixture for calls through the early-bound interfaces. Each test gets a COM apartment through
// apartment_, and TearDown removes the override switch so that no test inherits another's setting.
class EarlyBound : public ::testing::Test {
  protected:
    // Both libraries are registered per machine once for the whole suite, before any test creates
    // a class.
    static void SetUpTestSuite() {
        ASSERT_TRUE(Regsvr32(L"", integration::ZozadDll()));
        ASSERT_TRUE(Regsvr32(L"", integration::LookoutDll()));
    }
    // SetOverride(false) deletes the switch value rather than writing zero, so after every test
    // the switch key holds no override at all.
    void TearDown() override { SetOverride(false); }

    // Creates a fresh in-process provider. EXPECT rather than ASSERT lets it return an empty
    // pointer on failure, which each caller then stops on with ASSERT_TRUE.
    static ComPtr<IKWPolicyProvider> NewPolicyProvider() {
        ComPtr<IKWPolicyProvider> p;
        EXPECT_EQ(::CoCreateInstance(CLSID_KWPolicyProvider, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IKWPolicyProvider, p.put_void()),
                  S_OK);
        return p;
    }

    // Constructed before each test body and destroyed after it, so it holds the test thread's COM
    // apartment for exactly one test.
    testutil::ComApartment apartment_;
};

// Runs first in this process: the policy manager stub does not exist yet.
TEST_F(EarlyBound, MissingLookoutGivesTheCreationErrorAndTheNextCallTriesAgain) {
    // Unregistering the Lookout library makes its class uncreatable inside the provider. All three
    // methods must then hand back REGDB_E_CLASSNOTREG unchanged.
    ASSERT_TRUE(Regsvr32(L"/u", integration::LookoutDll()));
    const auto p = NewPolicyProvider();
    ASSERT_TRUE(p);
    const Bstr id = Bstr::Copy(L"kw_eb_missing");
    VARIANT_BOOL b = VARIANT_FALSE;
    EXPECT_EQ(p->RetrieveBoolPolicy(id.get(), VARIANT_TRUE, &b), REGDB_E_CLASSNOTREG);
    ULONG n = 0;
    EXPECT_EQ(p->RetrieveUnsignedLongPolicy(id.get(), 1, &n), REGDB_E_CLASSNOTREG);
    Bstr s;
    // The string out parameter is required to stay null when the call fails.
    EXPECT_EQ(p->RetrieveStringPolicy(id.get(), nullptr, s.Receive()), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(s.get(), nullptr);

    // The same provider object is used again after re-registration with a substitute answer of {0,
    // 1}. It must now return S_OK and VARIANT_TRUE despite a VARIANT_FALSE default, which shows
    // the earlier creation failure was not cached.
    ASSERT_TRUE(Regsvr32(L"", integration::LookoutDll()));
    LookoutSubstitute::Set(L"kw_eb_missing", {0, 1});
    EXPECT_EQ(p->RetrieveBoolPolicy(id.get(), VARIANT_FALSE, &b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
    LookoutSubstitute::Clear(L"kw_eb_missing");
}

TEST_F(EarlyBound, EachSourceGivesItsHresult) {
    const auto p = NewPolicyProvider();
    ASSERT_TRUE(p);
    const Bstr id = Bstr::Copy(L"kw_eb_flag");  // machine value name "ebflag"
    // Each row sets all three sources and the expected result. Row 3 expects a machine DWORD of 2
    // to read as VARIANT_TRUE. Rows 2 and 4 show that S_FALSE marks an answer that did not come
    // from the source the override and machine value select.
    const struct {
        bool lookoutResolves;  // answers true with code 0, else fails with code 7
        bool override;
        std::optional<DWORD> machine;
        VARIANT_BOOL expected;
        HRESULT hr;
        const char* source;
    } cases[] = {
        {true, false, 0, VARIANT_TRUE, S_OK, "resolved (0)"},
        {true, true, 0, VARIANT_FALSE, S_OK, "machine policy by override (1)"},
        {true, true, std::nullopt, VARIANT_TRUE, S_FALSE, "resolved, machine value unreadable (2)"},
        {false, false, 2, VARIANT_TRUE, S_OK, "machine policy after failed resolution (3)"},
        {false, true, std::nullopt, VARIANT_FALSE, S_FALSE, "default (4)"},
    };
    for (const auto& c : cases) {
        // Every source is rewritten on each iteration, so a row never inherits the previous row's
        // state.
        LookoutSubstitute::Set(L"kw_eb_flag", {c.lookoutResolves ? 0u : 7u, 1});
        SetOverride(c.override);
        if (c.machine)
            SetMachineDword(L"ebflag", *c.machine);
        else
            ClearMachine(L"ebflag");
        // 7 is a value no call should produce, so the check on b fails if the method returns
        // without writing its out parameter.
        VARIANT_BOOL b = 7;
        EXPECT_EQ(p->RetrieveBoolPolicy(id.get(), VARIANT_FALSE, &b), c.hr) << c.source;
        EXPECT_EQ(b, c.expected) << c.source;
    }

    // The same sources for numbers and strings.
    const Bstr num = Bstr::Copy(L"kw_eb_count"), text = Bstr::Copy(L"kw_eb_name");
    // The count resolves to 4000000000, which is above the signed 32-bit range, so the later check
    // shows the full unsigned value reaches the caller.
    LookoutSubstitute::Set(L"kw_eb_count", {5, 4000000000u});
    LookoutSubstitute::Set(L"kw_eb_name", {0, std::nullopt, L"resolved text"});
    // With the override on, the machine DWORD 2 wins over the resolved number. The string has no
    // machine value, so it comes back resolved with S_FALSE, as in row 2 of the table.
    SetOverride(true);
    SetMachineDword(L"ebcount", 2);
    ClearMachine(L"ebname");
    ULONG n = 0;
    EXPECT_EQ(p->RetrieveUnsignedLongPolicy(num.get(), 9, &n), S_OK);
    EXPECT_EQ(n, 2u);  // delivered as read, not normalised
    Bstr s;
    const Bstr dflt = Bstr::Copy(L"default text");
    EXPECT_EQ(p->RetrieveStringPolicy(text.get(), dflt.get(), s.Receive()), S_FALSE);
    EXPECT_EQ(s.view(), L"resolved text");
    // With the override off, the resolved number is returned with S_OK even though the machine
    // value 2 is still present.
    SetOverride(false);
    EXPECT_EQ(p->RetrieveUnsignedLongPolicy(num.get(), 9, &n), S_OK);
    EXPECT_EQ(n, 4000000000u);
    // Once the substitutes are cleared, the name no longer resolves. The machine string then
    // answers with S_OK, and after it is deleted the default comes back with S_FALSE.
    LookoutSubstitute::Clear(L"kw_eb_count");
    LookoutSubstitute::Clear(L"kw_eb_name");
    SetMachineString(L"ebname", L"machine text");
    EXPECT_EQ(p->RetrieveStringPolicy(text.get(), dflt.get(), s.Receive()), S_OK);
    EXPECT_EQ(s.view(), L"machine text");
    ClearMachine(L"ebname");
    EXPECT_EQ(p->RetrieveStringPolicy(text.get(), dflt.get(), s.Receive()), S_FALSE);
    EXPECT_EQ(s.view(), L"default text");
    // Removing every value and substitute this test set leaves the process state as it was for the
    // tests that follow.
    ClearMachine(L"ebcount");
    ClearMachine(L"ebflag");
    LookoutSubstitute::Clear(L"kw_eb_flag");
}

// Cases for an identifier that no source answers: defaults, null out pointers, null BSTR arguments
// and the largest ULONG.
TEST_F(EarlyBound, ArgumentEdges) {
    const auto p = NewPolicyProvider();
    ASSERT_TRUE(p);
    const Bstr id = Bstr::Copy(L"kw_eb_unknown");  // Lookout does not know it; no machine value
    VARIANT_BOOL b = 7;
    EXPECT_EQ(p->RetrieveBoolPolicy(id.get(), 1, &b), S_FALSE);  // 1 is not VARIANT_TRUE
    EXPECT_EQ(b, VARIANT_FALSE);
    // Only the exact VARIANT_TRUE default comes back as true; the preceding call shows a default
    // of 1 normalised to VARIANT_FALSE.
    EXPECT_EQ(p->RetrieveBoolPolicy(id.get(), VARIANT_TRUE, &b), S_FALSE);
    EXPECT_EQ(b, VARIANT_TRUE);

    // The bool and number methods reject a null out pointer with E_POINTER, whereas the string
    // method below still performs the query.
    EXPECT_EQ(p->RetrieveBoolPolicy(id.get(), VARIANT_TRUE, nullptr), E_POINTER);
    EXPECT_EQ(p->RetrieveUnsignedLongPolicy(id.get(), 3, nullptr), E_POINTER);
    EXPECT_EQ(p->RetrieveStringPolicy(id.get(), nullptr, nullptr),
              S_FALSE);  // the query's own result

    // Null BSTRs are empty strings: an empty identifier and an empty default.
    Bstr s = Bstr::Copy(L"untouched");
    // s is preset to "untouched", so the expectations show the method replaced it with a non-null
    // empty string rather than leaving it or returning null.
    EXPECT_EQ(p->RetrieveStringPolicy(nullptr, nullptr, s.Receive()), S_FALSE);
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(s.view(), L"");

    ULONG n = 0;
    // A default of 0xFFFFFFFF comes back unchanged, so no value in the ULONG range is reserved as
    // a marker.
    EXPECT_EQ(p->RetrieveUnsignedLongPolicy(id.get(), 0xFFFFFFFF, &n), S_FALSE);
    EXPECT_EQ(n, 0xFFFFFFFFu);
}

TEST_F(EarlyBound, ClassesInterfacesAndUnloading) {
    ComPtr<IUnknown> u;
    // CompReg has registry entries, yet creating it is refused with CLASS_E_CLASSNOTAVAILABLE.
    EXPECT_EQ(::CoCreateInstance(CLSID_CompReg, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                 u.put_void()),
              CLASS_E_CLASSNOTAVAILABLE);
    // A minimal outer unknown with fixed reference counts. It only needs to be non-null so that
    // CoCreateInstance requests aggregation, which the provider declines.
    struct Outer : IUnknown {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
    } outer;
    EXPECT_EQ(::CoCreateInstance(CLSID_KWPolicyProvider, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                 u.put_void()),
              CLASS_E_NOAGGREGATION);

    ComPtr<IAboutInfoProvider> about;
    ASSERT_EQ(::CoCreateInstance(CLSID_AboutInfoProvider, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IAboutInfoProvider, about.put_void()),
              S_OK);
    // The about object is expected to answer for IUnknown, IDispatch and its own interface only,
    // and to refuse the policy interface, error info and custom marshalling.
    const struct {
        const IID* iid;
        HRESULT hr;
    } queries[] = {{&IID_IUnknown, S_OK},
                   {&IID_IDispatch, S_OK},
                   {&IID_IAboutInfoProvider, S_OK},
                   {&IID_IKWPolicyProvider, E_NOINTERFACE},
                   {&IID_ISupportErrorInfo, E_NOINTERFACE},
                   {&IID_IMarshal, E_NOINTERFACE}};
    for (const auto& q : queries) {
        ComPtr<IUnknown> i;
        EXPECT_EQ(about->QueryInterface(*q.iid, i.put_void()), q.hr);
    }

    Bstr root, path;
    EXPECT_EQ(about->GetKWRegistryRoot(root.Receive()), S_OK);
    EXPECT_EQ(root.view(), integration::kConfigRoot);
    EXPECT_EQ(about->GetKWInstallPath(path.Receive()), S_OK);
    EXPECT_EQ(path.view(), L"C:\\Program Files\\Orvantis\\");
    // A null out pointer for the install path still returns S_OK, unlike the policy methods'
    // E_POINTER.
    EXPECT_EQ(about->GetKWInstallPath(nullptr), S_OK);

    ComPtr<IDispatch> disp;
    ASSERT_EQ(about.As(disp), S_OK);
    UINT count = 0;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    // The object reports one type info, so index 1 is out of range and gives DISP_E_BADINDEX.
    EXPECT_EQ(disp->GetTypeInfo(1, 0, info.put()), DISP_E_BADINDEX);
    wchar_t name[] = L"GetKWInstallPath";
    LPOLESTR names[] = {name};
    DISPID dispid = 0;
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid), S_OK);
    EXPECT_EQ(dispid, 2);

    // The library is already loaded by the creations above, and GetModuleHandleW finds it without
    // taking a load reference of its own.
    const HMODULE dll = ::GetModuleHandleW(L"ZOZAD.dll");
    ASSERT_NE(dll, nullptr);
    auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "DllCanUnloadNow")));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE);  // one instance alive
    // u is empty because both creations into it failed, so releasing disp and about drops the last
    // live object.
    disp.reset();
    about.reset();
    EXPECT_EQ(canUnload(), S_OK);
}

// Eight threads, half in single-threaded and half in the multithreaded
// apartment, query through the one stub at once. Lookout lives in this
// thread's apartment, which pumps messages while the others call into it.
TEST_F(EarlyBound, EightThreadsInBothApartmentKindsGetTheirOwnAnswers) {
    const auto first = NewPolicyProvider();  // makes sure the stub exists in this apartment
    ASSERT_TRUE(first);
    // Each thread t has its own identifier that resolves to 100 + t, so an answer delivered to the
    // wrong caller shows up as a wrong number.
    for (int t = 0; t < 8; ++t)
        LookoutSubstitute::Set(L"kw_thread_" + std::to_wstring(t), {0, 100u + t});
    std::atomic<int> wrong{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong, &done] {
            // Odd-numbered threads join the multithreaded apartment and even-numbered ones create
            // their own single-threaded apartment.
            testutil::ComApartment apartment(t % 2 ? COINIT_MULTITHREADED
                                                   : COINIT_APARTMENTTHREADED);
            ComPtr<IKWPolicyProvider> p;
            if (FAILED(::CoCreateInstance(CLSID_KWPolicyProvider, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IKWPolicyProvider, p.put_void()))) {
                // A failed creation adds 1000, which stands out from the at most 8 × 40 = 320
                // wrong answers the calls can add.
                wrong += 1000;
            } else {
                const Bstr id = Bstr::Copy(L"kw_thread_" + std::to_wstring(t));
                for (int i = 0; i < 40; ++i) {
                    ULONG n = 0;
                    if (p->RetrieveUnsignedLongPolicy(id.get(), 7, &n) != S_OK || n != 100u + t)
                        ++wrong;
                }
            }
            // done counts finished threads so the pump loop below knows when to stop.
            ++done;
        });
    }
    // Pump for the calls that are marshalled into this apartment.
    const DWORD start = ::GetTickCount();
    // Calls from other apartments into this single-threaded apartment arrive as window messages.
    // Without this pump the workers would block until the 60-second limit ends the loop.
    while (done.load() < 8 && ::GetTickCount() - start < 60000) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    // The threads are joined even after a timeout, so none still touches wrong or done once they
    // go out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(done.load(), 8);
    EXPECT_EQ(wrong.load(), 0);
    for (int t = 0; t < 8; ++t) LookoutSubstitute::Clear(L"kw_thread_" + std::to_wstring(t));
}

}  // namespace
