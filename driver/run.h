// The order of work of one run: input, reports, the load and point loops,
// superposition, strain energies, principal values, the response CSV.
#pragma once

namespace driver {

// The console program's run: reads "input.dat" in the working folder.
void run();

}  // namespace driver
