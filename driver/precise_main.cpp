// The console program with the extended-accuracy kernel: the same input,
// checks, reports and order of work as layered.
#include "driver/command_line.h"
#include "driver/console_main.h"
#include "precise/precise_pass.h"

// Under a tight memory limit the pass goes on with fewer threads, each with
// its own workspace, rather than fail.
int main(int argc, char** argv) {
  if (const auto status = driver::command_line(
          argc, argv,
          {"layered-precise",
           "Responses of a layered elastic pavement under circular loads, to the printed digits."}))
    return *status;
  driver::end_process(driver::console_main(
      precise::precise_kernel_pass(0, precise::integrals::all, nullptr, true)));
}
