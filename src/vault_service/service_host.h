#pragma once
// How the vault service process starts: under the service control manager as
// the service "VESKAccess", or with --console in the foreground for debugging
// and tests:
//   VESKAccess.exe --console [--stop-event NAME] [--io-timeout-ms N] [--workers N]
// The console run ends on Ctrl+C, or when the named event is signalled.

namespace veskaccess {

// The service process's composition root: the layers below leave the log
// call's sink open, and this plugs it (into the log writer). Programs that run
// the service's parts in-process (tests, benchmarks) call it first thing.
// Calling it again changes nothing.
void StartVaultServiceProcess() noexcept;

// VESKAccess.exe's whole run: the composition root, then the console or the
// service control manager's dispatcher; the process's exit code.
int RunVaultServiceProcess(int argc, wchar_t** argv);

}  // namespace veskaccess
