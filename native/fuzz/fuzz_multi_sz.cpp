// String lists in the registry's layout. The input, read as UTF-16 units, is
// parsed within its exact length (ASan guards the end); the list it gives
// builds into a buffer that parses to the same list. A list drawn from the
// input (no empty strings, no NULs: what the layout can carry) builds and
// parses back equal.
#include "core/multi_sz.h"
#include "fuzz_support.h"

#include <memory>

using namespace Device::Config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring units = fuzz::Units(data, size);
    // An exact-size heap copy, so that a read past `count` is caught.
    std::unique_ptr<wchar_t[]> exact(new wchar_t[units.size() ? units.size() : 1]);
    std::copy(units.begin(), units.end(), exact.get());
    const auto list = ParseMultiSz(exact.get(), units.size());
    for (size_t i = 0; i < list.size(); ++i) {
        FUZZ_CHECK(list[i].find(L'\0') == std::wstring::npos);
        if (i > 0) FUZZ_CHECK(!list[i].empty());  // an empty string after the first ends it
    }
    const auto built = BuildMultiSz(list);
    FUZZ_CHECK(!built.empty() && built.back() == L'\0');
    FUZZ_CHECK(ParseMultiSz(built.data(), built.size()) == list);

    fuzz::Reader in(data, size);
    std::vector<std::wstring> drawn;
    for (size_t n = in.Byte() % 8; n > 0; --n) {
        std::wstring s = in.Wide(12);
        for (auto& c : s)
            if (c == L'\0') c = L' ';
        drawn.push_back(s.empty() ? L"x" : s);
    }
    const auto b = BuildMultiSz(drawn);
    FUZZ_CHECK(ParseMultiSz(b.data(), b.size()) == drawn);
    return 0;
}
