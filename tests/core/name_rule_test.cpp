// The one name comparison rule that registry scripts, log file names, vault
// keys and the tools share.
#include "core/names.h"

#include <gtest/gtest.h>

namespace {

TEST(NameRule, ComparesWholeNamesPrefixesSuffixesAndPiecesInAnyCase) {
    using Rule = bool (*)(std::wstring_view, std::wstring_view) noexcept;
    const Rule kEquals = zozad::EqualsIgnoreCase, kStarts = zozad::StartsWithIgnoreCase,
               kEnds = zozad::EndsWithIgnoreCase, kContains = zozad::ContainsIgnoreCase;
    // Equality needs equal length, so user and users fail in both orders. For starts and ends the
    // second argument is the prefix or suffix, and an empty needle is contained in any text.
    // abcabd containing ABD shows the search resumes after the false start at the first a.
    const struct {
        Rule rule;
        const char* op;
        const wchar_t* text;
        const wchar_t* name;
        bool match;
    } cases[] = {
        {kEquals, "equals", L"HKEY_Local_Machine", L"hkey_local_machine", true},
        {kEquals, "equals", L"Software\\Orvantis", L"SOFTWARE\\orvantis", true},
        {kEquals, "equals", L"user", L"users", false},
        {kEquals, "equals", L"users", L"user", false},
        {kEquals, "equals", L"ab", L"ac", false},
        {kEquals, "equals", L"", L"", true},
        {kStarts, "starts with", L"Keywarden-01022024.log", L"KEYWARDEN", true},
        {kStarts, "starts with", L"Key", L"Keywarden", false},
        {kEnds, "ends with", L"Keywarden.ENL", L".enl", true},
        {kEnds, "ends with", L".enl", L"x.enl", false},
        {kEnds, "ends with", L"Keywarden.enlx", L".enl", false},
        {kContains, "contains", L"L:1, Opened the store", L"OPENED", true},
        {kContains, "contains", L"abc", L"", true},
        {kContains, "contains", L"ab", L"abc", false},
        {kContains, "contains", L"abcabd", L"ABD", true},
        {kContains, "contains", L"abc", L"bd", false},
    };
    // The streamed text names the two texts and the operation of a failing case.
    for (const auto& c : cases)
        EXPECT_EQ(c.rule(c.text, c.name), c.match)
            << "'" << c.text << "' " << c.op << " '" << c.name << "'";
}

// Maps keyed by the folded form find a name exactly when the rule calls the
// names equal.
TEST(NameRule, FoldedFormsAgreeWithTheComparison) {
    // Comparing every ordered pair, including each name with itself and the empty name, checks
    // FoldedName equality against EqualsIgnoreCase in both directions.
    const wchar_t* names[] = {L"Software", L"SOFTWARE", L"software", L"Softwarez", L"Soft", L""};
    for (const wchar_t* a : names)
        for (const wchar_t* b : names)
            EXPECT_EQ(zozad::FoldedName(a) == zozad::FoldedName(b), zozad::EqualsIgnoreCase(a, b))
                << "'" << a << "' '" << b << "'";
}

}  // namespace
