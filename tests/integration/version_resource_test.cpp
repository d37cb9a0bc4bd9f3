// Every shipped binary carries the build's version and names in its version
// resource, as Windows, installers and support staff read it.
#include "integration_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The four DWORDs come from the fixed block. Each string stays empty when its entry is missing or
// has no characters.
struct VersionFacts {
    DWORD fileMs = 0, fileLs = 0, productMs = 0, productLs = 0;
    std::wstring fileVersion, productVersion, company, product, description, original;
};

// Only the translation block 040904b0 is searched. A binary whose strings sit under any other
// translation reads as empty strings, and the expectations then fail.
std::wstring StringEntry(const std::vector<BYTE>& block, const wchar_t* name) {
    void* text = nullptr;
    UINT chars = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!::VerQueryValueW(block.data(), path.c_str(), &text, &chars) || chars == 0) return {};
    return std::wstring(static_cast<const wchar_t*>(text));
}

// Returns false when the file has no version resource, cannot be read, or has a fixed block that
// is too short or lacks the VS_FIXEDFILEINFO signature. Then `out` holds only the part filled so
// far.
bool ReadVersion(const std::wstring& file, VersionFacts& out) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return false;
    std::vector<BYTE> block(size);
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return false;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) ||
        len < sizeof *fixed || fixed->dwSignature != 0xFEEF04BD)
        return false;
    out.fileMs = fixed->dwFileVersionMS;
    out.fileLs = fixed->dwFileVersionLS;
    out.productMs = fixed->dwProductVersionMS;
    out.productLs = fixed->dwProductVersionLS;
    out.fileVersion = StringEntry(block, L"FileVersion");
    out.productVersion = StringEntry(block, L"ProductVersion");
    out.company = StringEntry(block, L"CompanyName");
    out.product = StringEntry(block, L"ProductName");
    out.description = StringEntry(block, L"FileDescription");
    out.original = StringEntry(block, L"OriginalFilename");
    return true;
}

TEST(VersionResource, EveryShippedBinaryCarriesTheBuildVersion) {
    // The major version goes in the high 16 bits and the minor in the low, so 3.7 packs to
    // 0x00030007. kLs holds the patch in the high word with a zero low word, which matches the
    // ".0" expected at the end of the FileVersion text.
    constexpr DWORD kMs = (ZOZAD_VERSION_MAJOR << 16) | ZOZAD_VERSION_MINOR;
    constexpr DWORD kLs = ZOZAD_VERSION_PATCH << 16;
    const std::wstring version = ZOZAD_VERSION_TEXT;
    std::vector<std::wstring> descriptions;
    for (const wchar_t* name : {L"ZOZAD.dll", L"VESKAccess.exe", L"Lookout.dll", L"kwpolicy.exe",
                                L"logreader.exe", L"vaultctl.exe"}) {
        SCOPED_TRACE(integration::Narrow(name));
        VersionFacts v;
        ASSERT_TRUE(ReadVersion(integration::BinDirectory() + name, v));
        EXPECT_EQ(v.fileMs, kMs);
        EXPECT_EQ(v.fileLs, kLs);
        EXPECT_EQ(v.productMs, kMs);
        EXPECT_EQ(v.productLs, kLs);
        EXPECT_EQ(v.fileVersion, version + L".0");
        EXPECT_EQ(v.productVersion, version);
        EXPECT_EQ(v.company, L"Halvern");
        EXPECT_EQ(v.product, L"Pellmark Keywarden");
        // OriginalFilename must be the binary's own name, so a resource copied from another binary
        // fails here.
        EXPECT_EQ(v.original, name);
        EXPECT_FALSE(v.description.empty());
        descriptions.push_back(v.description);
    }
    // One description per binary, not a shared placeholder.
    for (size_t i = 0; i < descriptions.size(); ++i)
        for (size_t j = i + 1; j < descriptions.size(); ++j)
            EXPECT_NE(descriptions[i], descriptions[j]);
}

}  // namespace
