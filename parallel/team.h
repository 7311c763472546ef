// The thread team of every pass: the kernel passes of both methods, the
// per-point steps and the Python core's calls. A point's values never depend
// on the thread that computes them or on the order, so any team gives the
// bytes of one thread.
#pragma once

#include <functional>
#include <vector>

namespace parallel {

// CPUs in the affinity mask of the process (so taskset limits it), at least 1.
int available_cpus();

// Ends the parked threads of the team pool, giving back their stacks (not
// while a team works); later teams start threads afresh.
void release_parked_threads();

// Calls body(w, k) for every point k of the units, on nthreads threads: each
// takes the next unit and runs its points in order; w (0..nthreads-1) names
// the thread, 0 being the caller. An exception from a body reaches the caller
// after every thread has stopped: that of the first failing point in point
// order, as a single thread would have met it (points after a failure may be
// skipped). A stop request (Ctrl-C) ends the team between points.
void for_each_point(int nthreads, const std::vector<std::vector<int>>& units,
                    const std::function<void(int, int)>& body);

// Points first..last as units of `per_unit` consecutive points (the last
// unit may be shorter), for for_each_point.
std::vector<std::vector<int>> consecutive_units(int first, int last, int per_unit);

// The team for `items` independent items: `threads` (<= 0: every available
// CPU), at least 1 and no more than the items.
int team_size(int threads, int items);

// body(w, k) for k = 1..items on nthreads threads, in runs of consecutive
// items, several per thread, so that what a thread keeps from one point
// serves its neighbours.
void for_each_in_runs(int nthreads, int items, const std::function<void(int, int)>& body);

}  // namespace parallel
