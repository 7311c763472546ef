// The kernel pass of the layered-precise program: the extended load response
// for every point of one load, on every CPU the process may run on. A point's
// values do not depend on the thread or on the order, so the rows are those
// of one call per point. Fits engine::kernel_pass.
#pragma once

#include <vector>

#include "engine/kernel_pass.h"
#include "model/arrays.h"
#include "model/dyn_array.h"
#include "precise/load_response.h"

namespace precise {

// Fills dst1(k, 1..9) and dssv(k) of every point k with the response to load j.
void kernel_pass_extended(const model::dyn_array& m, int j, double maxrad,
                          model::mat1<double>& dst1, model::vec1<double>& dssv);

// The same on `threads` threads (<= 0: every available CPU), summing the
// work into counts. Several threads may call it at once, on the same model
// or others: each caller's team works in that caller's own workspaces.
// With integrals::deflection only dst1(k, 3) is evaluated, the rest is 0.
void kernel_pass_counted(const model::dyn_array& m, int j, double maxrad,
                         model::mat1<double>& dst1, model::vec1<double>& dssv, response::work_counts& counts,
                         int threads = 0, integrals which = integrals::all,
                         const std::vector<double>* springs = nullptr);

// The pass of a front end: kernel_pass_counted on `threads` threads (<= 0:
// the available CPUs, at most one per 32 points) under the one
// out-of-memory policy (engine::fewer_threads_when_memory_runs_out), the
// kept workspaces being what it gives back; with give_back_after_last_load
// they go, on a thread of their own, after the last load.
engine::kernel_pass precise_kernel_pass(int threads, integrals which = integrals::all,
                                        const std::vector<double>* springs = nullptr,
                                        bool give_back_after_last_load = false);

// The same evaluating only the vertical displacement: with engine::compute
// it gives the u_z of the full pass.
engine::kernel_pass deflection_pass(int threads);

// The passes a thread leads keep their workspaces for its next call (a fit
// calls hundreds of times); records of a load serve again where profile,
// load and compliances compare equal. This frees them for the calling
// thread: its memory, and a cold start for timing.
void release_kept_workspaces();
// The same with the freeing on a thread of its own (parallel::free_in_background).
void release_kept_workspaces_in_background();

}  // namespace precise
