// The console program: no arguments, reads input.dat in the working folder.
#include "driver/command_line.h"
#include "driver/console_main.h"
#include "driver/parallel_pass.h"

int main(int argc, char** argv) {
  if (const auto status = driver::command_line(
          argc, argv, {"layered", "Responses of a layered elastic pavement under circular loads."}))
    return *status;
  driver::end_process(driver::console_main(driver::parallel_kernel_pass()));
}
