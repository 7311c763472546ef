#include "driver/console_main.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "driver/run_guard.h"
#include "model/dataformat.h"
#include "parallel/memory.h"
#include "numeric/polint.h"
#include "textio/console.h"

namespace driver {

int console_main(const engine::kernel_pass& pass) {
  // Over a file-size limit a write then fails with EFBIG and ends the run with
  // the fatal report, removing the unfinished report, instead of the process
  // being killed with the temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  remove_temporary_files_on_signals();
  parallel::bound_malloc_arenas();
  try {
    try {
      // Taken before the input is read: a run that waited reads the input
      // file as the other run left it. Given up before a pause.
      const folder_lock lock;
      run(pass);
      return 0;
    } catch (const model::input_failure& e) {
      // Nothing has been written yet: the message, the pause, status 1.
      textio::console_write(e.what());
      textio::pause();
      textio::stop(1);
    } catch (const numeric::numeric_failure& e) {
      textio::console_texts(std::string("nrerror: ") + e.what());
      textio::stop(1, "program terminated by nrerror");
    } catch (const std::bad_alloc&) {
      // Memory ran out after the model was read (the input checks its own
      // arrays): the reports in progress went with their temporary files,
      // the old ones are as they were.
      textio::fatal("not enough memory to compute the responses");
    }
  } catch (const textio::run_stop& s) {
    return s.status;
  }
}

void end_process(int status) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' checks at exit run as for any program.
  std::exit(status);
#else
  std::fflush(nullptr);
  std::_Exit(status);
#endif
}

}  // namespace driver
