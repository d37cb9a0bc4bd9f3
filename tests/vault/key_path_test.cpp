// The one rule that splits a key path, and the two ways the vault reads it:
// the stores ignore empty runs, the configuration-root check refuses them.
#include "vault/key_path.h"
#include "vault/request_checks.h"
#include "vault/vault_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using veskaccess::IsWithinConfigRoot;
using veskaccess::KeyPath;

// Parts copies each component view that KeyPath yields into an owned string, so a whole path can
// be compared with a vector of expected components.
std::vector<std::wstring> Parts(const std::wstring& text) {
    std::vector<std::wstring> out;
    for (const std::wstring_view part : KeyPath(text)) out.emplace_back(part);
    return out;
}

TEST(KeyPath, ComponentsAreTheNonEmptyRunsAndEmptyRunsAreNoticed) {
    const struct {
        std::wstring text;
        std::vector<std::wstring> parts;
        bool emptyRun;
        // longest is the length of the longest component. For "A\\\\\\Bcd\\" the components are A
        // and Bcd, so it is 3, and the three empty runs change neither it nor the depth.
        size_t longest;
    } cases[] = {
        {L"", {}, false, 0},
        {L"A", {L"A"}, false, 1},
        {L"SOFTWARE\\Halvern\\Pellmark", {L"SOFTWARE", L"Halvern", L"Pellmark"}, false, 8},
        {L"\\", {}, true, 0},
        {L"\\A", {L"A"}, true, 1},
        {L"A\\", {L"A"}, true, 1},
        {L"A\\\\\\Bcd\\", {L"A", L"Bcd"}, true, 3},
    };
    for (const auto& c : cases) {
        const KeyPath path(c.text);
        EXPECT_EQ(Parts(c.text), c.parts) << testing::PrintToString(c.text);
        EXPECT_EQ(path.Measured().depth, c.parts.size());
        // IsRoot depends only on whether any component remains, so "\\" counts as the root even
        // though its text is not empty.
        EXPECT_EQ(path.IsRoot(), c.parts.empty());
        // A separator at the start or the end, or two separators in a row, marks an empty run. For
        // "\\A" the depth is still 1, but the flag is set.
        EXPECT_EQ(path.HasEmptyComponent(), c.emptyRun) << testing::PrintToString(c.text);
        EXPECT_EQ(path.Measured().longest, c.longest);
    }
}

// The root check matches whole components without regard to case. Every root component must be
// present, and any empty run in the path gives false, even where the stores would read the path as
// the same key.
TEST(KeyPath, ConfigurationRootCheckComparesWholeComponentsAndRefusesEmptyRuns) {
    const std::wstring root = L"SOFTWARE\\Halvern\\Pellmark";
    const struct {
        std::wstring path;
        bool inside;
    } cases[] = {
        {L"SOFTWARE\\Halvern\\Pellmark", true},
        {L"software\\HALVERN\\pellmark\\DeploymentOptions", true},
        {L"SOFTWARE\\Halvern\\PellmarkOther", false},  // a prefix of a component is not enough
        {L"SOFTWARE\\Halvern", false},
        {L"SOFTWARE\\Halvern\\\\Pellmark", false},
        {L"\\SOFTWARE\\Halvern\\Pellmark", false},
        {L"SOFTWARE\\Halvern\\Pellmark\\", false},
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWithinConfigRoot(root, c.path), c.inside) << testing::PrintToString(c.path);
    EXPECT_FALSE(IsWithinConfigRoot(L"", L"SOFTWARE"));  // no root configured: nothing is inside
    // An empty run in the configured root makes the check fail as well, even though the path's
    // components cover the root's.
    EXPECT_FALSE(IsWithinConfigRoot(L"SOFTWARE\\\\Halvern", L"SOFTWARE\\Halvern\\X"));
}

// The tree reads "\\A\\\\B\\" as the two components A and B. Other case or a trailing separator
// still finds the key, and removing "A\\\\b" removes only B, so A remains.
TEST(KeyPath, TreeReadsPathsWithEmptyRunsAsTheirComponents) {
    veskaccess::VaultTree tree;
    veskaccess::VaultRecord create;
    create.op = veskaccess::VaultRecord::kCreateKey;
    create.root = 1;
    create.path = L"\\A\\\\B\\";
    tree.Apply(create);
    EXPECT_TRUE(tree.KeyExists(1, L"A\\B"));
    EXPECT_TRUE(tree.KeyExists(1, L"a\\b\\"));
    veskaccess::VaultRecord remove;
    remove.op = veskaccess::VaultRecord::kRemoveKey;
    remove.root = 1;
    remove.path = L"A\\\\b";
    EXPECT_TRUE(tree.Apply(remove));
    EXPECT_FALSE(tree.KeyExists(1, L"A\\B"));
    EXPECT_TRUE(tree.KeyExists(1, L"A"));
}

}  // namespace
