#pragma once
// The policy tool's writing commands: machine policies and the override
// switch, written through the configuration layer as the library's readers
// find them.
#include <string>
#include <vector>

// Runs `set bool|ulong|string ID VALUE`, `delete ID` or `override on|off`.
// Returns the exit code (0 written, 2 failed or bad arguments), or -1 when
// `args` is none of these commands.
int RunPolicyWrite(const std::vector<std::wstring>& args);
