#include "driver/run_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "textio/report_file.h"

namespace driver {
namespace {

extern "C" void end_on_signal(int sig) {
  textio::remove_temporary_files();
  // The disposition is the default again (SA_RESETHAND) and the signal is not
  // blocked in its handler (SA_NODEFER): the process ends with this signal.
  ::raise(sig);
}

}  // namespace

void remove_temporary_files_on_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  for (const int sig : textio::ending_signals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = end_on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(sig, &sa, nullptr);
  }
}

folder_lock::folder_lock() {
  fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
  if (errno == EWOULDBLOCK) {
    std::fputs("waiting for the other run in this folder to end\n", stderr);
    std::fflush(stderr);
    int r = 0;
    while ((r = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r == 0) return;
  }
  ::close(fd_);
  fd_ = -1;
}

folder_lock::~folder_lock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace driver
