#pragma once
// Applies a parsed registry script to the registry. Keys the script places
// under HKCR go to the machine's classes, or to the current user's
// Software\Classes when per-user registration is on.
#include "core/registry_script.h"
#include "platform/win.h"

namespace policy {

// Registering writes every key and value; ForceRemove keys lose their old
// subtree first. Unregistering deletes every key that is not NoRemove, with its
// subtree, and the named values of NoRemove keys; a key or value that is
// already gone counts as removed. Stops at the first failure.
HRESULT RunRegistryScript(const registry_script::Script& script, bool registering, bool perUser);

// Replacement, parsing and running in one step; a script that does not parse
// gives E_INVALIDARG.
HRESULT RunRegistryScript(std::wstring_view text, const registry_script::Replacements& replacements,
                          bool registering, bool perUser);

}  // namespace policy
