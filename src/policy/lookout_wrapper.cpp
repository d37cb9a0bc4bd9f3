#include "policy/lookout_wrapper.h"

#include "core/com_error.h"
#include "core/write_log.h"
#include "policy/kwsdk_module.h"
#include "policy/lookout_apartment_cache.h"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace LookoutWrapper {
namespace {

using platform::Bstr;
using platform::ComPtr;

constexpr int32_t kPreset = kLookoutCodePreset;

// A failure that means the object or its apartment is gone: a new connection
// can answer where this one cannot.
bool IsLookoutGone(HRESULT hr) noexcept {
    switch (hr) {
        case RPC_E_DISCONNECTED:
        case CO_E_OBJNOTCONNECTED:
        case RPC_E_SERVER_DIED:
        case RPC_E_SERVER_DIED_DNE:
        case CO_E_OBJNOTREG:
        case RPC_E_INVALID_OBJECT:
        // What Wine answers on a proxy whose object was disconnected (the
        // server no longer knows the interface pointer).
        case HRESULT_FROM_WIN32(RPC_S_UNKNOWN_IF):
        case HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE):
        case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED):
        case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE):
            return true;
        default:
            return false;
    }
}

// Where the calling thread's calls go: the MTA (explicitly or implicitly
// joined), a single-threaded apartment, or anything else (the neutral
// apartment, a thread COM cannot place).
enum class Apartment { kMta, kSingleThreaded, kOther };

Apartment CallersApartment() noexcept {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    if (FAILED(::CoGetApartmentType(&type, &qualifier))) return Apartment::kOther;
    switch (type) {
        case APTTYPE_MTA:
            return Apartment::kMta;
        case APTTYPE_STA:
        case APTTYPE_MAINSTA:
            return Apartment::kSingleThreaded;
        default:
            return Apartment::kOther;
    }
}

// Runs `work(init)` on a thread of ours in the MTA and waits for it; `init`
// is the thread's CoInitializeEx result. The caller's thread only waits, so
// its apartment (whatever it is) plays no part.
template <class Work>
void RunInMta(Work&& work) {
    try {
        std::thread([&work] {
            const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            work(init);
            if (SUCCEEDED(init)) ::CoUninitialize();
        }).join();
    } catch (const std::system_error&) {
        throw std::bad_alloc();  // no thread to be had
    }
}

struct Created {
    HRESULT hr = E_UNEXPECTED;
    ComPtr<ILookoutPolicy> direct;  // valid in the MTA
    policy::GitCookie cookie;       // in the global interface table; empty when it refused
};

// Creates Lookout in the MTA and puts its interface into the global interface
// table. The creating thread leaves at once; the MTA, held by the wrapper,
// keeps the object.
Created CreateInMta() {
    Created out;
    RunInMta([&out](HRESULT init) {
        if (FAILED(init)) {
            out.hr = init;
            return;
        }
        ComPtr<IUnknown> unknown;
        HRESULT hr = ::CoCreateInstance(kLookoutClsid, nullptr, kLookoutClsctx, IID_IUnknown,
                                        unknown.put_void());
        // Lookout may live in a local or remote server; make sure it runs.
        if (SUCCEEDED(hr)) hr = ::OleRun(unknown.get());
        if (SUCCEEDED(hr)) hr = unknown->QueryInterface(kLookoutPolicyIid, out.direct.put_void());
        out.hr = hr;
        if (FAILED(hr)) return;
        out.cookie = policy::GitCookie::Register(out.direct.get(), kLookoutPolicyIid);
    });
    return out;
}

// The MTA's pointer is released in the MTA: on the calling thread when it is
// there, else on a thread of ours. Without a thread to be had it is left
// unreleased rather than released in the wrong apartment.
void ReleaseInMta(ComPtr<ILookoutPolicy> direct) noexcept {
    if (!direct || CallersApartment() == Apartment::kMta) return;  // released on leaving
    try {
        RunInMta([&direct](HRESULT init) {
            if (SUCCEEDED(init))
                direct.reset();
            else
                (void)direct.Detach();
        });
    } catch (const std::bad_alloc&) {
        (void)direct.Detach();
    }
}

std::atomic<uint64_t> g_lastWrapperId{0};

void LogFailure(const wchar_t* tag, const std::wstring& policyId, LONG lookoutCode) {
    WriteLog(logging::kKeywarden, logging::kLevelResult, 0, __LINE__, tag,
             L"Failed. Policy ID = %s, Error Code = %d", policyId.c_str(),
             static_cast<int>(lookoutCode));
}

}  // namespace

CPolicyWrapper::CPolicyWrapper() : id_(++g_lastWrapperId) {
    std::lock_guard lock(mutex_);
    ConnectLocked();
}

CPolicyWrapper::~CPolicyWrapper() {
    DisconnectLocked();  // no other thread can be using the wrapper now
}

void CPolicyWrapper::ConnectLocked() {
    if (FAILED(mta_.hr())) throw policy::ComError(mta_.hr());
    Created created = CreateInMta();
    if (created.hr == E_NOINTERFACE) {
        noInterface_ = true;  // accepted; every query raises E_POINTER
    } else if (FAILED(created.hr)) {
        throw policy::ComError(created.hr);
    }
    direct_ = std::move(created.direct);
    gitCookie_ = std::move(created.cookie);
    directForAll_ = direct_ && !gitCookie_;
    connected_ = true;
    ++generation_;
    // If the interface cannot be marshalled, every thread shares the pointer.
    if (directForAll_)
        WriteLog(logging::kKeywarden, logging::kLevelFailure, 0, __LINE__,
                 L"LookoutWrapper::CPolicyWrapper::CPolicyWrapper",
                 L"Lookout interface cannot be shared between apartments; using it directly");
}

void CPolicyWrapper::DisconnectLocked() noexcept {
    gitCookie_.reset();  // revoked before the object's own pointer goes
    ReleaseInMta(std::move(direct_));
    directForAll_ = false;
    connected_ = false;
    ++generation_;  // what the apartments kept is stale now
}

void CPolicyWrapper::Reconnect(unsigned generation) {
    std::lock_guard lock(mutex_);
    if (connected_ && generation == generation_) DisconnectLocked();
    if (!connected_) ConnectLocked();  // another thread may have done it already
}

CPolicyWrapper::Interface CPolicyWrapper::InterfaceForThisThread(HRESULT& hr) {
    hr = S_OK;
    Interface out;
    const Apartment apartment = CallersApartment();
    if (apartment == Apartment::kSingleThreaded) {
        out.generation = generation_.load();
        out.policy = ApartmentCache::Find(id_, out.generation);
        if (out.policy) return out;
    }
    DWORD cookie = 0;
    {
        std::lock_guard lock(mutex_);
        if (!connected_) ConnectLocked();
        if (noInterface_) throw policy::ComError(E_POINTER);
        out.generation = generation_;
        if (apartment == Apartment::kMta || directForAll_) {
            out.policy = direct_;
            return out;
        }
        cookie = gitCookie_.get();
    }
    ComPtr<IGlobalInterfaceTable> git;
    hr = policy::Module().GetGITPtr(git.put());
    if (SUCCEEDED(hr))
        hr = git->GetInterfaceFromGlobal(cookie, kLookoutPolicyIid, out.policy.put_void());
    if (FAILED(hr)) {
        out.policy.reset();
    } else if (apartment == Apartment::kSingleThreaded) {
        ApartmentCache::Keep(id_, out.generation, out.policy.get());
    }
    return out;
}

template <class Call>
void CPolicyWrapper::CallLookout(Call&& call) {
    for (bool again = false;; again = true) {
        HRESULT hr = S_OK;
        const Interface lookout = InterfaceForThisThread(hr);
        if (lookout.policy) hr = call(lookout.policy.get());
        bool gone = IsLookoutGone(hr);
        if (!lookout.policy && !gone) {
            // A cookie revoked by a reconnecting thread is stale, not an error.
            std::lock_guard lock(mutex_);
            gone = !connected_ || lookout.generation != generation_;
        }
        if (!gone || again) {
            if (!lookout.policy) throw policy::ComError(hr);
            return;  // a call that failed otherwise is judged by its error code
        }
        Reconnect(lookout.generation);
    }
}

int32_t CPolicyWrapper::GetResolvedBoolPolicy(const std::wstring& policyId, bool& value) {
    static constexpr wchar_t kTag[] = L"LookoutWrapper::CPolicyWrapper::GetResolvedBoolPolicy";
    LONG errorCode = kPreset;
    LONG lookoutValue = 0;
    {
        Bstr id = Bstr::CopyOrThrow(policyId);
        CallLookout([&](ILookoutPolicy* p) {
            errorCode = kPreset;
            return p->GetBoolPolicy(0, id.get(), &lookoutValue,
                                    &errorCode);  // only the error code decides
        });
    }
    const int32_t code = ConvertLookoutInterfaceErrorCode(errorCode);
    if (!IsResolvedPolicySuccess(code)) {
        LogFailure(kTag, policyId, errorCode);
        return code;
    }
    value = lookoutValue == 1;
    WriteLog(logging::kKeywarden, logging::kLevelResult, 0, __LINE__, kTag,
             L"Successful. Policy ID = %s, Policy Value = %s", policyId.c_str(),
             value ? L"True" : L"False");
    return code;
}

int32_t CPolicyWrapper::GetResolvedULongPolicy(const std::wstring& policyId, uint32_t& value) {
    static constexpr wchar_t kTag[] = L"LookoutWrapper::CPolicyWrapper::GetResolvedULongPolicy";
    LONG errorCode = kPreset;
    {
        Bstr id = Bstr::CopyOrThrow(policyId);
        const ULONG initial = value;
        CallLookout([&](ILookoutPolicy* p) {
            errorCode = kPreset;
            ULONG v = initial;
            const HRESULT hr = p->GetULongPolicy(0, id.get(), &v, &errorCode);
            value = v;
            return hr;
        });
    }
    const int32_t code = ConvertLookoutInterfaceErrorCode(errorCode);
    if (!IsResolvedPolicySuccess(code)) {
        LogFailure(kTag, policyId, errorCode);
        return code;
    }
    WriteLog(logging::kKeywarden, logging::kLevelResult, 0, __LINE__, kTag,
             L"Successful. Policy ID = %s, Policy Value = %d", policyId.c_str(),
             static_cast<int>(value));
    return code;
}

int32_t CPolicyWrapper::GetResolvedStringPolicy(const std::wstring& policyId, std::wstring& value) {
    static constexpr wchar_t kTag[] = L"LookoutWrapper::CPolicyWrapper::GetResolvedStringPolicy";
    LONG errorCode = kPreset;
    Bstr answer;
    {
        Bstr id = Bstr::CopyOrThrow(policyId);
        CallLookout([&](ILookoutPolicy* p) {
            errorCode = kPreset;
            return p->GetStringPolicy(0, id.get(), answer.Receive(), &errorCode);
        });
    }
    const int32_t code = ConvertLookoutInterfaceErrorCode(errorCode);
    if (!IsResolvedPolicySuccess(code)) {
        LogFailure(kTag, policyId, errorCode);
        return code;
    }
    // A success without a string delivers the empty string.
    value = answer.get() ? answer.get() : L"";
    WriteLog(logging::kKeywarden, logging::kLevelResult, 0, __LINE__, kTag,
             L"Successful. Policy ID = %s, Policy Value = %s", policyId.c_str(), value.c_str());
    return code;
}

}  // namespace LookoutWrapper
