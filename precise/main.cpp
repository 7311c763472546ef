// The console program with the extended-accuracy kernel: the same input,
// checks, reports and order of work as layered.
#include "driver/run.h"
#include "precise/precise_pass.h"
#include "textio/console.h"

int main() {
  try {
    driver::run(precise::kernel_pass_extended);
    return 0;
  } catch (const textio::run_stop& s) {
    return s.status;
  }
}
