#pragma once
// Why a policy query gave its answer. The automation interface only says
// S_OK or S_FALSE; the tool looks at the three sources itself (the override
// switch, what Lookout resolves, the machine-policy value) and applies the
// same rules as the library to name the source.
#include <cstdint>
#include <string>

namespace kwpolicy {

struct SourceFacts {
    bool overrideOn = false;
    bool resolved = false;         // Lookout delivered a value
    bool machineReadable = false;  // the machine-policy value could be read
};

// The policy result code the library's rules give for these facts (0 to 4).
int32_t ExpectedPmsRet(const SourceFacts& facts) noexcept;

// Plain words for a policy result code.
const wchar_t* SourceDescription(int32_t pmsRet) noexcept;

// Whether an HRESULT of the automation method fits a policy result code.
bool HresultMatches(int32_t pmsRet, int32_t hr) noexcept;

// A short explanation of a failure HRESULT for people.
std::wstring ExplainHresult(int32_t hr);

}  // namespace kwpolicy
