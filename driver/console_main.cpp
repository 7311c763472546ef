#include "driver/console_main.h"

#include <csignal>

#include "textio/console.h"

namespace driver {

int console_main(const kernel_pass& pass) {
  // Over a file-size limit a write then fails with EFBIG and ends the run with
  // the fatal report, removing the unfinished report, instead of the process
  // being killed with the temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    run(pass);
    return 0;
  } catch (const textio::run_stop& s) {
    return s.status;
  }
}

}  // namespace driver
