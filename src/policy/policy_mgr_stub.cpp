#include "policy/policy_mgr_stub.h"

#include "core/config_catalogue.h"
#include "core/write_log.h"
#include "platform/win.h"

#include <objbase.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

using namespace Device::Config;

namespace {

std::atomic<CPolicyMgrStub*> g_instance{nullptr};

std::mutex& CreationLock() {
    static std::mutex lock;
    return lock;
}

constexpr const wchar_t* kOverrideValueName = Device::Config::kMachinePolicyOverrideEnabledValue;

// The store the stub reads through: kind 0 (always the registry store), below
// HKEY_LOCAL_MACHINE. Until a store getter is plugged in every read fails, so
// the override reads as off and no machine policy as configured.
bool ReadMachineInt(int32_t catalogueId, const std::wstring& valueName, int32_t& value) {
    const auto keyPath = policy::KeyPathBuilderSeam().Get();
    const auto getStore = policy::StoreGetterSeam().Get();
    if (!keyPath || !getStore) return false;
    const std::wstring key = keyPath(catalogueId);
    int32_t read = 0;
    if (getStore(kStoreRegistry).GetIntValue(HKEY_LOCAL_MACHINE_ROOT, key, valueName, read) !=
        kConfigOk)
        return false;
    value = read;
    return true;
}

bool ReadMachineString(int32_t catalogueId, const std::wstring& valueName, std::wstring& value) {
    const auto keyPath = policy::KeyPathBuilderSeam().Get();
    const auto getStore = policy::StoreGetterSeam().Get();
    if (!keyPath || !getStore) return false;
    const std::wstring key = keyPath(catalogueId);
    std::wstring read;
    if (getStore(kStoreRegistry).GetStringValue(HKEY_LOCAL_MACHINE_ROOT, key, valueName, read) !=
        kConfigOk)
        return false;
    value = std::move(read);
    return true;
}

// A machine policy read for an identifier without a value name fails like an
// absent value.
bool ReadMachinePolicyInt(const std::wstring& policyId, int32_t& value) {
    const auto name = CPolicyMgrStub::MachinePolicyValueName(policyId);
    return name && ReadMachineInt(kCatDeploymentOptions, *name, value);
}

bool ReadMachinePolicyString(const std::wstring& policyId, std::wstring& value) {
    const auto name = CPolicyMgrStub::MachinePolicyValueName(policyId);
    return name && ReadMachineString(kCatDeploymentOptions, *name, value);
}

void LogResult(const wchar_t* tag, int32_t line, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLogV(logging::kKeywarden, logging::kLevelResult, 0, line, tag, format, args);
    va_end(args);
}

}  // namespace

// Created under a lock rather than by compare-and-exchange: a losing copy would
// already have created the policy-resolving component.
CPolicyMgrStub& CPolicyMgrStub::Instance() {
    if (CPolicyMgrStub* stub = g_instance.load(std::memory_order_acquire)) return *stub;
    std::lock_guard guard(CreationLock());
    if (CPolicyMgrStub* stub = g_instance.load(std::memory_order_relaxed)) return *stub;
    CPolicyMgrStub* created = new CPolicyMgrStub();  // throws: nothing recorded
    g_instance.store(created, std::memory_order_release);
    return *created;
}

// COM is initialised on the thread that creates the stub, because the
// resolved-policy source is a COM component.
CPolicyMgrStub::CPolicyMgrStub() {
    // The result is not checked: a thread already in another apartment still
    // gets its stub, as does one where COM was initialised before.
    const HRESULT init = ::CoInitialize(nullptr);
    try {
        resolver_ = CreateResolver();
    } catch (...) {
        // The destructor will not run; undo our own initialisation so that a
        // retry on the same thread does not pile them up.
        if (SUCCEEDED(init)) ::CoUninitialize();
        throw;
    }
}

CPolicyMgrStub::~CPolicyMgrStub() {
    resolver_.reset();  // the component goes before COM does
    ::CoUninitialize();
}

void CPolicyMgrStub::ResetInstanceForTesting() {
    std::lock_guard guard(CreationLock());
    delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
}

std::unique_ptr<LookoutWrapper::IResolvedPolicySource> CPolicyMgrStub::CreateResolver() {
    const auto factory = LookoutWrapper::ResolvedPolicySourceFactorySeam().Get();
    if (!factory) throw std::logic_error("no resolved-policy source installed");
    auto source = factory();
    if (!source) throw std::logic_error("the resolved-policy source factory returned nothing");
    return source;
}

std::optional<std::wstring> CPolicyMgrStub::MachinePolicyValueName(const std::wstring& policyId) {
    return policy::MachinePolicyValueName(policyId);
}

bool CPolicyMgrStub::IsMachinePolicyOverrideEnabled() {
    int32_t value = 0;
    return ReadMachineInt(kCatTemp, kOverrideValueName, value) && value != 0;
}

int32_t CPolicyMgrStub::RetrieveBoolPolicy(const std::wstring& policyId, const bool& defaultVal,
                                           bool& val, bool resolvedOnly) {
    static constexpr wchar_t kTag[] = L"CPolicyMgrStub::RetrieveBoolPolicy";
    const bool overrideOn = IsMachinePolicyOverrideEnabled() && !resolvedOnly;

    bool resolvedValue = false;
    const bool resolved = LookoutWrapper::IsResolvedPolicySuccess(
        resolver_->GetResolvedBoolPolicy(policyId, resolvedValue));
    bool working = resolved ? resolvedValue : defaultVal;

    int32_t result = kPmsResolved;
    if (overrideOn || (!resolved && !resolvedOnly)) {
        int32_t machine = 0;
        const bool read = ReadMachinePolicyInt(policyId, machine);
        if (read) working = machine != 0;
        result = policy::ConsultedResult(resolved, read);
        LogResult(kTag, __LINE__, L"Use Machin Policy. Value = %d", working ? 1 : 0);
    }
    val = working;
    LogResult(kTag, __LINE__, L"%s, pmsRet = %d, val = %s", policyId.c_str(), result,
              working ? L"true" : L"false");
    return result;
}

int32_t CPolicyMgrStub::RetrieveUnsignedLongPolicy(const std::wstring& policyId,
                                                   const uint32_t& defaultVal, uint32_t& val,
                                                   bool logResult) {
    static constexpr wchar_t kTag[] = L"CPolicyMgrStub::RetrieveUnsignedLongPolicy";
    const bool overrideOn = IsMachinePolicyOverrideEnabled();

    uint32_t working = 0;
    const bool resolved = LookoutWrapper::IsResolvedPolicySuccess(
        resolver_->GetResolvedULongPolicy(policyId, working));
    LogResult(kTag, __LINE__,
              L"Policy ID = %s, Returned Value = %d, Switch = %d, Policy Value = %d",
              policyId.c_str(), resolved ? 1 : 0, overrideOn ? 1 : 0, working);

    int32_t result = kPmsResolved;
    if (!resolved) working = defaultVal;
    if (!resolved || overrideOn) {
        int32_t machine = 0;
        const bool read = ReadMachinePolicyInt(policyId, machine);
        if (read) working = static_cast<uint32_t>(machine);
        result = policy::ConsultedResult(resolved, read);
    }
    val = working;
    if (logResult || result >= kPmsResolvedNoMachine)
        LogResult(kTag, __LINE__, L"%s, pmsRet = %d, val = %d", policyId.c_str(), result, working);
    return result;
}

int32_t CPolicyMgrStub::RetrieveWStringPolicy(const std::wstring& policyId,
                                              const std::wstring& defaultVal, std::wstring& val) {
    static constexpr wchar_t kTag[] = L"CPolicyMgrStub::RetrieveWStringPolicy";
    std::wstring working;
    const bool overrideOn = IsMachinePolicyOverrideEnabled();

    const bool resolved = LookoutWrapper::IsResolvedPolicySuccess(
        resolver_->GetResolvedStringPolicy(policyId, working));
    if (!resolved) working = defaultVal;

    int32_t result = kPmsResolved;
    if (!resolved || overrideOn) {
        std::wstring machine;
        const bool read = ReadMachinePolicyString(policyId, machine);
        if (read) working = std::move(machine);
        result = policy::ConsultedResult(resolved, read);
    }
    val = working;
    LogResult(kTag, __LINE__, L"%s, pmsRet = %d, val = %s", policyId.c_str(), result,
              working.c_str());
    return result;
}
