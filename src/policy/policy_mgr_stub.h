#pragma once
// Answers every policy query: machine policy (registry, HKLM, DeploymentOptions)
// when the machine-wide override switch is on or resolution fails, otherwise
// the resolved policy, and the caller's default last. The rules themselves are
// plain C++ (core/policy_rules.h); the stub adds the reads, the log lines and
// COM initialisation for the resolved-policy source.
#include "core/policy_rules.h"
#include "policy/policy_seams.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CPolicyMgrStub {
  public:
    // The process-wide stub, created on first use, exactly once even when the
    // first callers race. When creation throws, nothing is kept, the error
    // reaches the caller and the next call tries again. Never destroyed.
    static CPolicyMgrStub& Instance();

    virtual ~CPolicyMgrStub();
    CPolicyMgrStub(const CPolicyMgrStub&) = delete;
    CPolicyMgrStub& operator=(const CPolicyMgrStub&) = delete;

    // Each query reads the override switch itself, every time, and writes the
    // out value in every outcome. Defaults and outputs may be one variable.
    // With resolvedOnly the machine policy is never consulted (a failed
    // resolution then yields the default with code 0).
    int32_t RetrieveBoolPolicy(const std::wstring& policyId, const bool& defaultVal, bool& val,
                               bool resolvedOnly);
    // Without logResult, codes 0 and 1 end the query without the result line.
    int32_t RetrieveUnsignedLongPolicy(const std::wstring& policyId, const uint32_t& defaultVal,
                                       uint32_t& val, bool logResult);
    int32_t RetrieveWStringPolicy(const std::wstring& policyId, const std::wstring& defaultVal,
                                  std::wstring& val);

    // The machine-policy value name: the identifier from its fourth character
    // on, without underscores ("xy_cache_size" -> "cachesize", "abc" -> "", the
    // key's unnamed value). An identifier shorter than three characters has no
    // name: its machine policy counts as not configured.
    static std::optional<std::wstring> MachinePolicyValueName(const std::wstring& policyId);

    // On only when MachinePolicyOverrideEnabled reads as a non-zero integer.
    static bool IsMachinePolicyOverrideEnabled();

    // Tests only: destroys the process-wide stub so that the next Instance()
    // creates a new one. Production code never calls it.
    static void ResetInstanceForTesting();

  private:
    CPolicyMgrStub();
    // The resolved-policy source from the installed factory; throws when there
    // is none or it fails.
    static std::unique_ptr<LookoutWrapper::IResolvedPolicySource> CreateResolver();

    std::unique_ptr<LookoutWrapper::IResolvedPolicySource> resolver_;
};
