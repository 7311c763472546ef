// Memory and the team: what a process sets up so that threads do not take
// the address space, and the one answer of every pass to memory running out.
#pragma once

#include <functional>

namespace parallel {

// Under a limit on the address space (ulimit -v), at most as many malloc
// arenas as fit in half of it: each thread would otherwise reserve 64 MB of
// its own, and once that fails, try again at every allocation.
void bound_malloc_arenas();

// Runs work(n) with n = team_size(threads, items). When memory runs out
// (std::bad_alloc from work), give_back() frees what the work keeps from call
// to call, the parked team threads go, and work runs again with half the
// team, down to one thread, whose failure is final: only then does the
// bad_alloc reach the caller. work must start afresh each time (the results
// do not depend on the team, so the bytes are the same). Returns the team
// that finished, for the caller's next work.
int fewer_threads_when_memory_runs_out(int threads, int items, const std::function<void(int)>& work,
                                       const std::function<void()>& give_back = {});

}  // namespace parallel
