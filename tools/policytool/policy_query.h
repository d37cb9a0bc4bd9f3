#pragma once
// One policy asked for the way its callers ask (ZOZAD.PolicyProvider), and
// where the answer came from, in the words `kwpolicy get` prints.
#include "policy_source.h"

#include <cstdint>
#include <string>

namespace kwpolicy {

struct PolicyAnswer {
    int32_t hr = 0;           // of the automation method, or of creating the class
    bool answered = false;    // false: `hr` is the failure, `failedStep` says where
    std::wstring failedStep;  // "Creating ZOZAD.PolicyProvider", "The policy query"
    std::wstring valueText;   // true/false, a number, or the text in double quotes
    std::wstring valueJson;
    SourceFacts facts;
    bool consistent = false;  // the facts explain the HRESULT
    int32_t pmsRet = -1;      // when consistent
    std::wstring source;      // SourceDescription, or why it is undetermined
};

// `type` is bool, ulong or string and `defaultText` fits it (checked by the
// caller). Needs COM on the calling thread.
PolicyAnswer QueryPolicy(const std::wstring& type, const std::wstring& id,
                         const std::wstring& defaultText);

}  // namespace kwpolicy
