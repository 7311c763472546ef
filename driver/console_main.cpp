#include "driver/console_main.h"

#include <csignal>
#include <new>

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
  } catch (const std::bad_alloc&) {
    // Memory ran out after the model was read (the input checks its own
    // arrays): the reports in progress went with their temporary files,
    // the old ones are as they were.
    try {
      textio::fatal("not enough memory to compute the responses");
    } catch (const textio::run_stop& s) {
      return s.status;
    }
  }
}

}  // namespace driver
