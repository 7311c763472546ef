// The fast kernel pass: the points of a load on every CPU the process may
// run on, each point through the cached kernel. A point's response does not
// depend on which thread computes it or when, so dst1 and dssv come out bit
// for bit as from plain_kernel_pass.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "model/arrays.h"
#include "model/dyn_array.h"

namespace driver {

// CPUs in the affinity mask of the process (so taskset limits it), at least
// 1, and no more than a cap set by cap_threads.
int available_cpus();

// From now on, available_cpus() gives at most n (n <= 0: no cap): for a run
// that ran out of memory with more threads.
void cap_threads(int n);

// Ends the parked threads of the team pool, giving back their stacks (not
// while a team works); later teams start threads afresh.
void release_parked_threads();

// Calls body(w, k) for every point k of the units, on nthreads threads: each
// takes the next unit and runs its points in order; w (0..nthreads-1) names
// the thread, 0 being the caller. An exception from a body reaches the caller
// after every thread has stopped: that of the first failing point in point
// order, as a single thread would have met it (points after a failure may be
// skipped). With retry_out_of_memory (for a body that may run again for a
// point: it only writes that point's rows), a body that runs out of memory
// (std::bad_alloc) stops its thread only: the points that thread had left
// run on the caller, alone, after the others are done, and only a failure
// there reaches the caller.
void for_each_point(int nthreads, const std::vector<std::vector<int>>& units,
                    const std::function<void(int, int)>& body, bool retry_out_of_memory = false);

// Points first..last as units of `per_unit` consecutive points (the last
// unit may be shorter), for for_each_point.
std::vector<std::vector<int>> consecutive_units(int first, int last, int per_unit);

// Work counted over all calls of one pass object.
struct kernel_counts {
  long long responses = 0;        // load_response equivalents (load x point)
  long long evaluations = 0;      // integrand values handed to the quadrature
  long long point_nodes = 0;      // distinct t of a point, kernels formed
  long long layer_solutions = 0;  // matrix2 calls
  long long layer_fixes = 0;      // fix2 calls (one per layer with points)
};

// A kernel_pass (see run.h). Copies share their caches: the quadrature table,
// built once, and the layer solutions of each distinct set of load parameters,
// kept for the run. A model with another profile or other point layers
// starts the caches afresh. The call for a load also computes the integrated
// loads after it (as many as 64 MB of rows hold), in one team of threads, and
// hands their rows out when they are asked for, as long as the model's loads
// and points are the same; the rows are the same doubles either way.
class parallel_kernel_pass {
 public:
  // threads > 0: that many threads (no more than responses). threads <= 0:
  // available_cpus(), but no more than one per 32 responses (points
  // times the loads computed together).
  explicit parallel_kernel_pass(int threads = 0);

  void operator()(const model::dyn_array& m, int j, double maxrad, model::mat1<double>& dst1,
                  model::vec1<double>& dssv) const;

  int threads() const;
  kernel_counts counts() const;

 private:
  struct state;
  std::shared_ptr<state> s_;
};

}  // namespace driver
