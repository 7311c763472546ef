// The fast kernel pass of the original method: the points of a load on a
// team of threads, each point through the cached kernel. A point's response
// does not depend on which thread computes it or when, so dst1 and dssv come
// out bit for bit as from engine::plain_kernel_pass.
#pragma once

#include <memory>

#include "model/arrays.h"
#include "model/dyn_array.h"
#include "response/work_counts.h"

namespace response {

// Copies share their caches: the layer solutions of each distinct set of
// load parameters (load_key), kept for the run, and the rows computed ahead.
// The call for a load also computes the integrated loads after it (as many
// as 64 MB of rows hold), in one team of threads, and hands their rows out
// when they are asked for, as long as the model's loads and points compare
// equal; the rows are the same doubles either way.
class parallel_kernel_pass {
 public:
  // threads > 0: at most that many threads (no more than responses).
  // threads <= 0: every available CPU, but no more than one per 32 responses
  // (points times the loads computed together).
  explicit parallel_kernel_pass(int threads = 0);

  // A kernel pass (engine::kernel_pass) on the pass's threads.
  void operator()(const model::dyn_array& m, int j, double maxrad, model::mat1<double>& dst1,
                  model::vec1<double>& dssv) const;
  // The same on at most `team` threads (engine::team_kernel_pass); a team
  // below the pass's own computes one load at a time.
  void operator()(const model::dyn_array& m, int j, double maxrad, model::mat1<double>& dst1,
                  model::vec1<double>& dssv, int team) const;

  // Gives back the caches, workspaces and rows kept for later calls.
  void release() const;
  // The same, freed on a thread of its own (parallel::free_in_background).
  void release_in_background() const;

  int threads() const;
  work_counts counts() const;

 private:
  struct state;
  std::shared_ptr<state> s_;
};

}  // namespace response
