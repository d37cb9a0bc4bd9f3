/*
 * Writes one value of each of the seven kinds and a child key first, then reads every one back,
 * lists keys and values, and ends by removing a value and the child. The key must not exist
 * beforehand, so each caller clears `base` first. Each kind gets its own subkey, so the kinds
 * never see each other's values.
 */
#pragma once
// Every store operation through the vault-service store of one kind, below
// `base`, checked value by value; shared by the in-process and the
// executable tests.
#include "vesk/config_file.h"

#include <gtest/gtest.h>

#include <string>

namespace testutil {

inline void RoundTripEveryOperation(int32_t kind, const std::wstring& base) {
    using namespace Device::Config;
    SCOPED_TRACE(kind);
    CConfigInfFile store(kind);
    EXPECT_EQ(store.GetConfigInfType(), kind);
    // Kind 2 under `base` uses `base\Kind2`, for example.
    const std::wstring key = base + L"\\Kind" + std::to_wstring(kind);
    EXPECT_FALSE(store.IsSubKeyExisted(0, key));
    EXPECT_EQ(store.CreateSubKey(0, key, L"Child"), kConfigOk);
    EXPECT_TRUE(store.IsSubKeyExisted(0, key + L"\\Child"));
    EXPECT_EQ(store.SetIntValue(0, key, L"Int", 7), kConfigOk);
    EXPECT_EQ(store.SetStringValue(0, key, L"Str", L"text"), kConfigOk);
    EXPECT_EQ(store.SetBinaryValue(0, key, L"Bin", ByteList{0, 1, 2}), kConfigOk);
    // An empty binary value must be stored, and it must later come back empty.
    EXPECT_EQ(store.SetBinaryValue(0, key, L"Empty", ByteList{}), kConfigOk);
    EXPECT_EQ(store.SetMultiStringValue(0, key, L"Multi", StringList{L"a", L"b"}), kConfigOk);
    EXPECT_EQ(store.SetBoolValue(0, key, L"Bool", true), kConfigOk);
    // 0xFFFFFFF0 is above the largest int32, so this checks that the unsigned path keeps the high
    // bit.
    EXPECT_EQ(store.SetULongValue(0, key, L"ULong", 0xFFFFFFF0u), kConfigOk);

    int32_t i = 0;
    std::wstring s;
    // `b` starts non-empty so that the read of "Empty" proves the getter replaces the list rather
    // than appending to it.
    ByteList b{9, 9};
    StringList m;
    bool flag = false;
    uint32_t ul = 0;
    EXPECT_EQ(store.GetIntValue(0, key, L"Int", i), kConfigOk);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(store.GetStringValue(0, key, L"Str", s), kConfigOk);
    EXPECT_EQ(s, L"text");
    EXPECT_EQ(store.GetBinaryValue(0, key, L"Bin", b), kConfigOk);
    EXPECT_EQ(b, (ByteList{0, 1, 2}));
    EXPECT_EQ(store.GetBinaryValue(0, key, L"Empty", b), kConfigOk);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(store.GetMultiStringValue(0, key, L"Multi", m), kConfigOk);
    EXPECT_EQ(m, (StringList{L"a", L"b"}));
    EXPECT_EQ(store.GetBoolValue(0, key, L"Bool", flag), kConfigOk);
    EXPECT_TRUE(flag);
    EXPECT_EQ(store.GetULongValue(0, key, L"ULong", ul), kConfigOk);
    EXPECT_EQ(ul, 0xFFFFFFF0u);

    StringList names;
    EXPECT_EQ(store.GetSubKeyList(0, key, names), kConfigOk);
    EXPECT_EQ(names, StringList{L"Child"});
    names.clear();
    EXPECT_EQ(store.GetSubValueNameList(0, key, names), kConfigOk);
    // The seven value names are Int, Str, Bin, Empty, Multi, Bool and ULong; the child key is not
    // counted among them.
    EXPECT_EQ(names.size(), 7u);

    EXPECT_EQ(store.RemoveValue(0, key, L"Int"), kConfigOk);
    // The 42 shows that a failed read leaves the output untouched.
    i = 42;
    EXPECT_EQ(store.GetIntValue(0, key, L"Int", i), kConfigValueMissing);  // store's own code
    EXPECT_EQ(i, 42);
    EXPECT_EQ(store.RemoveSubKey(0, key, L"Child"), kConfigOk);
    EXPECT_FALSE(store.IsSubKeyExisted(0, key + L"\\Child"));
}

}  // namespace testutil
