// The body of both console programs: one run, its exit status.
#pragma once

#include "driver/run.h"

namespace driver {

// Runs with the given kernel pass and returns the exit status: 0 after a
// complete run, the stop's status otherwise.
int console_main(const engine::kernel_pass& pass);

// Ends the process with a run's status. The outputs are in place or gone by
// then and the console is flushed here: the parked team threads, the
// run's memory and the static objects are left to the system, which takes
// them down at once instead of one by one.
[[noreturn]] void end_process(int status);

}  // namespace driver
