#pragma once
// The policy tool's commands for support: `report` (what this machine
// believes and why, as text, JSON or one HTML page) and `watch` (a line for
// every change of a setting's value or source).
#include <string>
#include <vector>

// Runs `report [--json | --html FILE] [TYPE:ID[=DEFAULT]]...` or
// `watch [ID | TYPE:ID[=DEFAULT]]...`. Returns the exit code (report: 0
// nothing looks wrong, 1 something does; watch: 0 when stopped; 2 bad usage
// or a failure), or -1 when `args` is neither command. Needs COM on the
// calling thread.
int RunSupportCommand(const std::vector<std::wstring>& args);
