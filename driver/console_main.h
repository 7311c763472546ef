// The body of both console programs: one run, its exit status.
#pragma once

#include "driver/run.h"

namespace driver {

// Runs with the given kernel pass and returns the exit status: 0 after a
// complete run, the stop's status otherwise.
int console_main(const engine::kernel_pass& pass);

}  // namespace driver
