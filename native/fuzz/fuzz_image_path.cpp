// The installation directory from a service's image path. The input is the
// path as UTF-16LE units. The result never holds a quote, is never empty, is
// the unquoted text up to and including its last backslash (the whole text
// when it has none, the default directory when nothing is left), and taking
// the directory of a directory changes nothing.
#include "core/config_catalogue.h"
#include "fuzz_support.h"

using namespace Device::Config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring path = fuzz::Units(data, size);
    const std::wstring dir = InstallDirectoryFromImagePath(path);
    FUZZ_CHECK(!dir.empty());
    FUZZ_CHECK(dir.find(L'"') == std::wstring::npos);
    std::wstring unquoted;
    for (wchar_t c : path)
        if (c != L'"') unquoted += c;
    if (unquoted.empty()) {
        FUZZ_CHECK(dir == kDefaultInstallDirectory);
        return 0;
    }
    FUZZ_CHECK(unquoted.compare(0, dir.size(), dir) == 0);
    const size_t lastSlash = unquoted.rfind(L'\\');
    if (lastSlash == std::wstring::npos) {
        FUZZ_CHECK(dir == unquoted);
    } else {
        FUZZ_CHECK(dir.size() == lastSlash + 1);
        FUZZ_CHECK(InstallDirectoryFromImagePath(dir) == dir);
        FUZZ_CHECK(InstallDirectoryFromImagePath(L"\"" + dir + L"\"") == dir);
    }
    return 0;
}
