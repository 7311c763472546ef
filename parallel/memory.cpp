/*
 * Caps malloc arenas by the address-space limit, and answers a failed allocation by rerunning the
 * work with half the team.
 */
#include "parallel/memory.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <new>

#include "parallel/team.h"

namespace parallel {

void bound_malloc_arenas() {
  rlimit lim {};
  if (::getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return;
  constexpr rlim_t arena = rlim_t{64} << 20;  // the reservation of a thread's arena
  const rlim_t half = lim.rlim_cur / 2;
  // Unsigned, so the subtraction needs the guard; a 1 GiB limit gives half = 512 MiB, extra = 7,
  // hence 8 arenas.
  const rlim_t extra = half > arena ? (half - arena) / arena : 0;
  ::mallopt(M_ARENA_MAX, static_cast<int>(std::min<rlim_t>(1 + extra, 64)));
}

int fewer_threads_when_memory_runs_out(int threads, int items, const std::function<void(int)>& work,
                                       const std::function<void()>& give_back) {
  int n = team_size(threads, items);
  for (;;) {
    try {
      work(n);
      return n;
    } catch (const std::bad_alloc&) {
      if (n <= 1) throw;
      n /= 2;
      if (give_back) give_back();
      // The pool keeps its threads between teams, so without this the larger team's stacks would
      // stay reserved during the retry.
      release_parked_threads();
    }
  }
}

}  // namespace parallel
