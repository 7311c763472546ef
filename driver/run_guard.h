// What a console run sets up around itself so that nothing is lost: temporary
// files removed when a signal ends the run, one run at a time in a folder,
// and malloc's reservations kept within a limit on the address space.
#pragma once

#include <functional>

#include "driver/run.h"

namespace driver {

// SIGINT, SIGTERM and SIGHUP (unless ignored when the run began) remove the
// temporary files of the reports in progress, then end the process with the
// signal as before. A write to a pipe or FIFO whose reader has gone fails
// (the fatal report) instead of killing the process with its files left.
void remove_temporary_files_on_signals();

// Under a limit on the address space (ulimit -v), at most as many malloc
// arenas as fit in half of it: each thread would otherwise reserve 64 MB of
// its own, and once that fails, try again at every allocation.
void bound_malloc_arenas();

// The pass, going on with fewer threads when memory runs out: after a
// std::bad_alloc the load is computed again with half the CPUs (cap_threads,
// for the rest of the run), `release` and the parked team threads having
// given back what they held, down to one thread, whose failure is final. The
// rows do not depend on the threads, so the bytes are the same. After the
// last load it computes, `release` gives back what the pass keeps for later
// calls.
kernel_pass fewer_threads_when_memory_runs_out(kernel_pass pass, std::function<void()> release = {});

// An exclusive lock on the working folder, held while the object lives: a
// second run in the same folder waits until the first has ended, so that the
// outputs in the folder come from one run. The folder is opened read-only
// (no lock file is made); a folder that cannot be opened or locked is run
// without a lock.
class folder_lock {
 public:
  folder_lock();
  ~folder_lock();
  folder_lock(const folder_lock&) = delete;
  folder_lock& operator=(const folder_lock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace driver
