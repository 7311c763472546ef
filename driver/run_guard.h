// What a console run sets up around itself so that nothing is lost: temporary
// files removed when a signal ends the run, one run at a time in a folder.
#pragma once

namespace driver {

// SIGINT, SIGTERM and SIGHUP (unless ignored when the run began) remove the
// temporary files of the reports in progress, then end the process with the
// signal as before. A write to a pipe or FIFO whose reader has gone fails
// (the fatal report) instead of killing the process with its files left.
void remove_temporary_files_on_signals();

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
