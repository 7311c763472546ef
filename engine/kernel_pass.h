// The kernel pass: the responses of every point to one load, the step of a
// run that the two methods, the threads and the front ends vary. Everything
// before and after it (input, superposition, energies, principal values,
// reports) is one order of work for all of them.
#pragma once

#include <functional>

#include "model/arrays.h"
#include "model/dyn_array.h"

namespace engine {

// Fills dst1(k, 1..9) and dssv(k) of every point k with the response to load j
// (load_response with the per-call scalars of that load and point). Called
// only for loads of non-zero pressure; dst1 and dssv arrive zeroed.
using kernel_pass = std::function<void(const model::dyn_array& m, int j, double maxrad,
                                       model::mat1<double>& dst1, model::vec1<double>& dssv)>;

// The same on a team of `threads` threads (> 0, at most the points).
using team_kernel_pass = std::function<void(const model::dyn_array& m, int j, double maxrad,
                                            model::mat1<double>& dst1, model::vec1<double>& dssv,
                                            int threads)>;

// The plain pass: one load_response call per point, in point order.
void plain_kernel_pass(const model::dyn_array& m, int j, double maxrad,
                       model::mat1<double>& dst1, model::vec1<double>& dssv);

// A team pass under the one out-of-memory policy (parallel/memory.h): it
// starts with `threads` (<= 0: every available CPU); when memory runs out the
// load is computed again, its rows zeroed, with half the team, down to one
// thread, give_back and the parked threads having freed what they kept. The
// smaller team stays for the later loads of the same pass object.
// after_last_load, if given, follows the last load of non-zero pressure (a
// console run gives back what the pass keeps: its reports want the memory).
kernel_pass fewer_threads_when_memory_runs_out(team_kernel_pass pass, int threads,
                                               std::function<void()> give_back = {},
                                               std::function<void()> after_last_load = {});

}  // namespace engine
