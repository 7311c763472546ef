// The console program: no arguments, reads input.dat in the working folder.
#include "driver/run.h"
#include "textio/console.h"

int main() {
  try {
    driver::run();
    return 0;
  } catch (const textio::run_stop& s) {
    return s.status;
  }
}
