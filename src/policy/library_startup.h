#pragma once
// The composition root. The layers below leave seams open where they must
// reach up at run time (the log call reaches the log writer, the pipe its retry
// budget, the policy stub its configuration and Lookout); this is the one place
// that plugs them, and then it makes the objects that live from library load to
// unload (the pipe client, the session facades, the monitor-pipe name holder,
// the process-wide unnamed COvMutex), after the sink since they log. DllMain calls it on process
// attach; every tool and test program calls it first thing in main. Calling it again changes
// nothing.
namespace policy {

void StartLibrary() noexcept;

}  // namespace policy
