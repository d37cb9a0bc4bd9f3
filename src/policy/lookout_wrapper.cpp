#include "policy/lookout_wrapper.h"

#include "core/com_error.h"
#include "core/write_log.h"
#include "policy/kwsdk_module.h"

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
        case HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE):
        case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED):
        case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE):
            return true;
        default:
            return false;
    }
}

struct Created {
    HRESULT hr = E_UNEXPECTED;
    DWORD cookie = 0;               // in the global interface table
    ComPtr<ILookoutPolicy> shared;  // when the table refused it
};

// Creates Lookout on a thread of ours in the MTA and puts its interface into
// the global interface table. The thread leaves at once; the MTA, held by the
// wrapper, keeps the object. The caller's thread only waits, so its apartment
// (whatever it is) plays no part.
Created CreateInMta() {
    Created out;
    try {
        std::thread([&out] {
            const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            if (FAILED(init)) {
                out.hr = init;
                return;
            }
            {
                ComPtr<IUnknown> unknown;
                HRESULT hr = ::CoCreateInstance(kLookoutClsid, nullptr, kLookoutClsctx,
                                                IID_IUnknown, unknown.put_void());
                // Lookout may live in a local or remote server; make sure it runs.
                if (SUCCEEDED(hr)) hr = ::OleRun(unknown.get());
                ComPtr<ILookoutPolicy> p;
                if (SUCCEEDED(hr)) hr = unknown->QueryInterface(kLookoutPolicyIid, p.put_void());
                out.hr = hr;
                if (SUCCEEDED(hr)) {
                    ComPtr<IGlobalInterfaceTable> git;
                    DWORD cookie = 0;
                    if (SUCCEEDED(policy::Module().GetGITPtr(git.put())) &&
                        SUCCEEDED(
                            git->RegisterInterfaceInGlobal(p.get(), kLookoutPolicyIid, &cookie)))
                        out.cookie = cookie;
                    else
                        out.shared = p;
                }
            }
            ::CoUninitialize();
        }).join();
    } catch (const std::system_error&) {
        throw std::bad_alloc();  // no thread to be had
    }
    return out;
}

void LogFailure(const wchar_t* tag, const std::wstring& policyId, LONG lookoutCode) {
    WriteLog(logging::kKeywarden, logging::kLevelResult, 0, __LINE__, tag,
             L"Failed. Policy ID = %s, Error Code = %d", policyId.c_str(),
             static_cast<int>(lookoutCode));
}

}  // namespace

CPolicyWrapper::CPolicyWrapper() {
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
    gitCookie_ = created.cookie;
    shared_ = std::move(created.shared);
    connected_ = true;
    ++generation_;
    // Other apartments reach Lookout through the global interface table. If
    // the interface cannot be marshalled, every thread shares the pointer.
    if (shared_)
        WriteLog(logging::kKeywarden, logging::kLevelFailure, 0, __LINE__,
                 L"LookoutWrapper::CPolicyWrapper::CPolicyWrapper",
                 L"Lookout interface cannot be shared between apartments; using it directly");
}

void CPolicyWrapper::DisconnectLocked() noexcept {
    if (gitCookie_ != 0) {
        ComPtr<IGlobalInterfaceTable> git;
        if (SUCCEEDED(policy::Module().GetGITPtr(git.put())))
            git->RevokeInterfaceFromGlobal(gitCookie_);
        gitCookie_ = 0;
    }
    shared_.reset();
    connected_ = false;
}

void CPolicyWrapper::Reconnect(unsigned generation) {
    std::lock_guard lock(mutex_);
    if (connected_ && generation == generation_) DisconnectLocked();
    if (!connected_) ConnectLocked();  // another thread may have done it already
}

CPolicyWrapper::Interface CPolicyWrapper::InterfaceForThisThread(HRESULT& hr) {
    Interface out;
    DWORD cookie = 0;
    {
        std::lock_guard lock(mutex_);
        if (!connected_) ConnectLocked();
        if (noInterface_) throw policy::ComError(E_POINTER);
        out.generation = generation_;
        if (shared_) {
            out.policy = shared_;
            hr = S_OK;
            return out;
        }
        cookie = gitCookie_;
    }
    ComPtr<IGlobalInterfaceTable> git;
    hr = policy::Module().GetGITPtr(git.put());
    if (SUCCEEDED(hr))
        hr = git->GetInterfaceFromGlobal(cookie, kLookoutPolicyIid, out.policy.put_void());
    if (FAILED(hr)) out.policy.reset();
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
