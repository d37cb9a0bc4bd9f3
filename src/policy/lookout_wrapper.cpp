#include "policy/lookout_wrapper.h"

#include "core/com_error.h"
#include "core/write_log.h"
#include "policy/kwsdk_module.h"

#include <new>

namespace LookoutWrapper {
namespace {

using platform::Bstr;
using platform::ComPtr;

constexpr int32_t kPreset = kLookoutCodePreset;

bool InMta() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    return SUCCEEDED(::CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MTA;
}

Bstr MakeBstr(const std::wstring& text) {
    Bstr b = Bstr::Copy(text);
    if (!b.get()) throw std::bad_alloc();
    return b;
}

void LogFailure(const wchar_t* tag, const std::wstring& policyId, LONG lookoutCode) {
    WriteLog(logging::kKeywarden, logging::kLevelResult, 0, __LINE__, tag,
             L"Failed. Policy ID = %s, Error Code = %d", policyId.c_str(),
             static_cast<int>(lookoutCode));
}

}  // namespace

CPolicyWrapper::CPolicyWrapper() {
    ComPtr<IUnknown> unknown;
    HRESULT hr = ::CoCreateInstance(kLookoutClsid, nullptr, kLookoutClsctx, IID_IUnknown,
                                    unknown.put_void());
    // Lookout may live in a local or remote server; make sure it runs.
    if (SUCCEEDED(hr)) hr = ::OleRun(unknown.get());
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(kLookoutPolicyIid, policy_.put_void());
    if (FAILED(hr)) {
        policy_.reset();
        if (hr == E_NOINTERFACE) return;
        throw policy::ComError(hr);
    }
    creatorThread_ = ::GetCurrentThreadId();
    createdInMta_ = InMta();
    // Other apartments reach Lookout through the global interface table. If
    // the interface cannot be marshalled, every thread shares the pointer.
    ComPtr<IGlobalInterfaceTable> git;
    DWORD cookie = 0;
    if (SUCCEEDED(policy::Module().GetGITPtr(git.put())) &&
        SUCCEEDED(git->RegisterInterfaceInGlobal(policy_.get(), kLookoutPolicyIid, &cookie)))
        gitCookie_ = cookie;
    else
        WriteLog(logging::kKeywarden, logging::kLevelFailure, 0, __LINE__,
                 L"LookoutWrapper::CPolicyWrapper::CPolicyWrapper",
                 L"Lookout interface cannot be shared between apartments; using it directly");
}

CPolicyWrapper::~CPolicyWrapper() {
    if (gitCookie_ != 0) {
        ComPtr<IGlobalInterfaceTable> git;
        if (SUCCEEDED(policy::Module().GetGITPtr(git.put())))
            git->RevokeInterfaceFromGlobal(gitCookie_);
    }
}

ComPtr<ILookoutPolicy> CPolicyWrapper::InterfaceForThisThread() const {
    if (!policy_) throw policy::ComError(E_POINTER);
    if (gitCookie_ == 0) return policy_;
    if (createdInMta_ ? InMta() : ::GetCurrentThreadId() == creatorThread_) return policy_;
    ComPtr<IGlobalInterfaceTable> git;
    HRESULT hr = policy::Module().GetGITPtr(git.put());
    ComPtr<ILookoutPolicy> p;
    if (SUCCEEDED(hr))
        hr = git->GetInterfaceFromGlobal(gitCookie_, kLookoutPolicyIid, p.put_void());
    if (FAILED(hr)) throw policy::ComError(hr);
    return p;
}

int32_t CPolicyWrapper::GetResolvedBoolPolicy(const std::wstring& policyId, bool& value) {
    static constexpr wchar_t kTag[] = L"LookoutWrapper::CPolicyWrapper::GetResolvedBoolPolicy";
    LONG errorCode = kPreset;
    LONG lookoutValue = 0;
    {
        Bstr id = MakeBstr(policyId);
        const ComPtr<ILookoutPolicy> p = InterfaceForThisThread();
        p->GetBoolPolicy(0, id.get(), &lookoutValue, &errorCode);  // only the error code decides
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
        Bstr id = MakeBstr(policyId);
        const ComPtr<ILookoutPolicy> p = InterfaceForThisThread();
        ULONG v = value;
        p->GetULongPolicy(0, id.get(), &v, &errorCode);
        value = v;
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
        Bstr id = MakeBstr(policyId);
        const ComPtr<ILookoutPolicy> p = InterfaceForThisThread();
        p->GetStringPolicy(0, id.get(), answer.Receive(), &errorCode);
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
