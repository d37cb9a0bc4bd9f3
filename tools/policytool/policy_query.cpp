/*
 * Asks the policy provider exactly as callers do and keeps its value and HRESULT, then probes each
 * source on its own to explain the answer. The probed facts give a predicted result code through
 * ExpectedPmsRet. If the HRESULT that code implies differs from the real one, a source changed
 * between the query and the probe, and the source is reported as undetermined. COM must already be
 * initialised on the calling thread.
 */
#include "policy_query.h"

#include "config/config_store_table.h"
#include "core/com_error.h"
#include "core/names.h"
#include "location/config_root.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/lookout_wrapper.h"
#include "policy/policy_mgr_stub.h"
#include "report.h"
#include "zozad_h.h"

#include <cwchar>

namespace kwpolicy {

namespace {

using platform::Bstr;
using platform::ComPtr;

// Looks at the sources the library combines, to name the one that answered.
// Lookout is asked through the library's own wrapper, so its answer is judged
// exactly as the library judges it (the wrapper's log lines appear twice).
SourceFacts ProbeSources(const std::wstring& type, const std::wstring& id) {
    using namespace Device::Config;
    SourceFacts f;
    // The override switch is read first; the Lookout resolution and the machine value follow, each
    // read separately.
    f.overrideOn = CPolicyMgrStub::IsMachinePolicyOverrideEnabled();
    try {
        LookoutWrapper::CPolicyWrapper lookout;
        int32_t code = 2;
        if (type == L"bool") {
            bool b = false;
            code = lookout.GetResolvedBoolPolicy(id, b);
        } else if (type == L"ulong") {
            uint32_t n = 0;
            code = lookout.GetResolvedULongPolicy(id, n);
        } else {
            std::wstring s;
            code = lookout.GetResolvedStringPolicy(id, s);
        }
        f.resolved = LookoutWrapper::IsResolvedPolicySuccess(code);
    } catch (const policy::ComError&) {
        f.resolved = false;
    }
    const auto name = CPolicyMgrStub::MachinePolicyValueName(id);
    // A policy id with no machine-policy value name leaves machineReadable false. String policies
    // are read as strings, and bool and ulong policies as integers.
    if (name) {
        CConfigInf& store = GetConfigStore(kStoreRegistry);
        const std::wstring key = GetCatalogueKeyPath(kCatDeploymentOptions);
        if (type == L"string") {
            std::wstring s;
            f.machineReadable =
                store.GetStringValue(HKEY_LOCAL_MACHINE_ROOT, key, *name, s) == kConfigOk;
        } else {
            int32_t n = 0;
            f.machineReadable =
                store.GetIntValue(HKEY_LOCAL_MACHINE_ROOT, key, *name, n) == kConfigOk;
        }
    }
    return f;
}

}  // namespace

PolicyAnswer QueryPolicy(const std::wstring& type, const std::wstring& id,
                         const std::wstring& defaultText) {
    PolicyAnswer a;
    ComPtr<IKWPolicyProvider> provider;
    HRESULT hr = ::CoCreateInstance(CLSID_KWPolicyProvider, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IKWPolicyProvider, provider.put_void());
    if (FAILED(hr)) {
        a.hr = hr;
        a.failedStep = L"Creating ZOZAD.PolicyProvider";
        return a;
    }
    const Bstr bid = Bstr::Copy(id);
    if (type == L"bool") {
        // Uses the same accepted spellings as the tool's argument check, so a default that passed
        // validation maps the same way here.
        const bool d = zozad::EqualsIgnoreCase(defaultText, L"true") || defaultText == L"1" ||
                       defaultText == L"-1";
        VARIANT_BOOL v = VARIANT_FALSE;
        hr = provider->RetrieveBoolPolicy(bid.get(), d ? VARIANT_TRUE : VARIANT_FALSE, &v);
        // Any nonzero VARIANT_BOOL prints as true.
        a.valueText = a.valueJson = v ? L"true" : L"false";
    } else if (type == L"ulong") {
        // Base 0 matches the validation, so "0x3C" is sent as 60.
        const ULONG d = static_cast<ULONG>(std::wcstoul(defaultText.c_str(), nullptr, 0));
        ULONG v = 0;
        hr = provider->RetrieveUnsignedLongPolicy(bid.get(), d, &v);
        a.valueText = a.valueJson = std::to_wstring(v);
    } else {
        const Bstr d = Bstr::Copy(defaultText);
        Bstr v;
        hr = provider->RetrieveStringPolicy(bid.get(), d.get(), v.Receive());
        a.valueText = L"\"" + std::wstring(v.view()) + L"\"";
        a.valueJson = JsonText(std::wstring(v.view()));
    }
    a.hr = hr;
    if (FAILED(hr)) {
        a.failedStep = L"The policy query";
        return a;
    }
    a.answered = true;
    a.facts = ProbeSources(type, id);
    // The predicted code is kept only when it explains the real HRESULT; otherwise pmsRet becomes
    // -1.
    const int32_t pmsRet = ExpectedPmsRet(a.facts);
    a.consistent = HresultMatches(pmsRet, hr);
    a.pmsRet = a.consistent ? pmsRet : -1;
    a.source = a.consistent ? SourceDescription(pmsRet)
                            : L"undetermined (a source changed while the query ran)";
    return a;
}

}  // namespace kwpolicy
