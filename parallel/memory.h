// Memory and the team: what a process sets up so that threads do not take
// the address space, and the one answer of every pass to memory running out.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <utility>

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

// Frees what `owner` holds on a thread of its own, so that the caller goes
// on at once and the memory comes back while it works (a run's kept
// workspaces, after its last load: some hundred thousand blocks). At once
// on the caller when no thread can be started, and under the sanitizers,
// whose checks at exit want every block freed before it.
template <class T>
void free_in_background(T owner) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  owner = T{};
#else
  auto held = std::make_shared<T>(std::move(owner));
  try {
    std::thread([held]() mutable { held.reset(); }).detach();
  } catch (...) {
    // No thread: the last reference goes here.
  }
#endif
}

}  // namespace parallel
