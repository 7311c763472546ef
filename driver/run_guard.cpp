#include "driver/run_guard.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <utility>

#include "driver/parallel_pass.h"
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

void bound_malloc_arenas() {
  rlimit lim {};
  if (::getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return;
  constexpr rlim_t arena = rlim_t{64} << 20;  // the reservation of a thread's arena
  const rlim_t half = lim.rlim_cur / 2;
  const rlim_t extra = half > arena ? (half - arena) / arena : 0;
  ::mallopt(M_ARENA_MAX, static_cast<int>(std::min<rlim_t>(1 + extra, 64)));
}

kernel_pass fewer_threads_when_memory_runs_out(kernel_pass pass, std::function<void()> release) {
  return [pass = std::move(pass), release = std::move(release)](
             const model::dyn_array& m, int j, double maxrad, model::mat1<double>& dst1,
             model::vec1<double>& dssv) {
    for (;;) {
      const int threads = available_cpus();
      try {
        pass(m, j, maxrad, dst1, dssv);
        // After the last load the pass computes, what it keeps for later
        // calls is of no use: the reports get that memory.
        bool later = false;
        for (int l = j + 1; l <= m.nlds && !later; ++l) later = m.pp(l) != 0;
        if (!later && release) release();
        return;
      } catch (const std::bad_alloc&) {
        if (threads <= 1) throw;
        cap_threads(threads / 2);
        if (release) release();
        release_parked_threads();
        // The pass receives its rows zeroed, as the first time.
        for (int k = 1; k <= m.nmp; ++k) {
          for (int c = 1; c <= dst1.cols(); ++c) dst1(k, c) = 0;
          dssv(k) = 0;
        }
      }
    }
  };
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
