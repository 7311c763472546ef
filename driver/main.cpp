// The console program: no arguments, reads input.dat in the working folder.
#include "driver/command_line.h"
#include "driver/console_main.h"
#include "response/fast_pass.h"

// Under a tight memory limit the pass goes on with fewer threads rather than
// fail; after the last load its caches go, so that the reports get the memory.
int main(int argc, char** argv) {
  if (const auto status = driver::command_line(
          argc, argv, {"layered", "Responses of a layered elastic pavement under circular loads."}))
    return *status;
  const response::parallel_kernel_pass fast;
  driver::end_process(driver::console_main(engine::fewer_threads_when_memory_runs_out(
      fast, fast.threads(), [fast] { fast.release(); }, [fast] { fast.release_in_background(); })));
}
