// The order of work of one console run: input, reports, the kernel pass of
// every load, superposition, strain energies, principal values, the
// response CSV.
#pragma once

#include "engine/kernel_pass.h"

namespace driver {

// A run reading "input.dat" in the working folder, with the given kernel pass.
void run(const engine::kernel_pass& pass);

}  // namespace driver
