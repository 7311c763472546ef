// The console program with the extended-accuracy kernel: the same input,
// checks, reports and order of work as layered.
#include "driver/console_main.h"
#include "precise/precise_pass.h"

int main() { return driver::console_main(precise::kernel_pass_extended); }
