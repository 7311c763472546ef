// The console program: no arguments, reads input.dat in the working folder.
#include "driver/console_main.h"
#include "driver/parallel_pass.h"

int main() { return driver::console_main(driver::parallel_kernel_pass()); }
