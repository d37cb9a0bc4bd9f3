// The composition root plugs the real configuration store into the policy
// manager stub.
#include "common/config_test_util.h"
#include "location/config_root.h"
#include "policy/policy_mgr_stub.h"

#include <gtest/gtest.h>

using namespace Device::Config;
using configtest::RawSet;

TEST(PolicyStubPlug, TheStubReadsTheRealRegistry) {
    // The override switch lives in catalogue entry "Temp" below the machine root.
    const std::wstring temp = GetCatalogueKeyPath(kCatTemp);
    const std::wstring vendor = L"SOFTWARE\\Halvern";
    const bool existed = configtest::KeyExists(HKEY_LOCAL_MACHINE, vendor);
    EXPECT_FALSE(CPolicyMgrStub::IsMachinePolicyOverrideEnabled());
    const DWORD on = 1;
    RawSet(HKEY_LOCAL_MACHINE, temp, L"MachinePolicyOverrideEnabled", REG_DWORD, &on, sizeof on);
    EXPECT_TRUE(CPolicyMgrStub::IsMachinePolicyOverrideEnabled());
    ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, temp.c_str(), L"MachinePolicyOverrideEnabled");
    if (!existed) configtest::DeleteKeyTree(HKEY_LOCAL_MACHINE, vendor);
}
