#include "precise/precise_pass.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "driver/parallel_pass.h"
#include "response/kernel_state.h"

namespace precise {

namespace {

// A team thread's work arrays and node caches, which all points it takes of
// this load share; the quadrature table is the process's one.
struct worker {
  response::kernel_state ks;
  workspace& w;
  model::vec1<double> resp{10};
  worker(const model::dyn_array& m, workspace& kept) : ks(m), w(kept) { ks.mtd = 2; }
};

// The workspaces of the passes this thread leads, kept from call to call:
// a caller that runs many small passes (a fit's forward model, a run's
// loads) reuses their storage instead of taking and returning it each
// time. Only this thread and, during its pass, its team touch them, so
// callers on several threads share nothing. Records left from an earlier
// call serve only where model, load and compliances compare equal.
thread_local std::vector<std::unique_ptr<workspace>> kept_workspaces;

// For each point 1..nmp, whether another point lies at the same depth of
// the same layer: its depth terms are worth keeping.
std::vector<char> recurring_depths(const model::dyn_array& m) {
  std::vector<std::tuple<int, std::uint64_t, int>> keys;
  keys.reserve(static_cast<std::size_t>(m.nmp));
  for (int k = 1; k <= m.nmp; ++k) keys.emplace_back(m.layn(k), std::bit_cast<std::uint64_t>(m.zz(k)), k);
  std::sort(keys.begin(), keys.end());
  std::vector<char> recurs(static_cast<std::size_t>(m.nmp) + 1, 0);
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    const auto& [la, z, k] = keys[i];
    const auto& [la2, z2, k2] = keys[i + 1];
    if (la == la2 && z == z2) {
      recurs[static_cast<std::size_t>(k)] = 1;
      recurs[static_cast<std::size_t>(k2)] = 1;
    }
  }
  return recurs;
}

}  // namespace

void kernel_pass_counted(const model::dyn_array& m, int j, double maxrad,
                         model::mat1<double>& dst1, model::vec1<double>& dssv, cost& counts,
                         int threads, integrals which, const std::vector<double>* springs) {
  int n = threads > 0 ? threads : driver::available_cpus();
  n = std::max(1, std::min(n, m.nmp));
  // Runs of consecutive points, several per thread, so that a thread's store
  // serves neighbouring points.
  const int run = std::max(1, m.nmp / (4 * n));
  const std::vector<char> recurs = recurring_depths(m);
  std::vector<std::unique_ptr<workspace>>& kept = kept_workspaces;
  while (kept.size() < static_cast<std::size_t>(n)) kept.push_back(std::make_unique<workspace>());
  int deepest = 1;
  for (int k = 1; k <= m.nmp; ++k) deepest = std::max(deepest, m.layn(k));
  std::vector<worker> workers;
  workers.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    workspace& w = *kept[static_cast<std::size_t>(i)];
    w.counts = cost{};
    w.layers_wanted = deepest;
    w.springs = springs;
    workers.emplace_back(m, w);
  }
  driver::for_each_point(n, driver::consecutive_units(1, m.nmp, run), [&](int t, int k) {
    worker& wk = workers[static_cast<std::size_t>(t)];
    response::set_call_scalars(m, j, k, maxrad, wk.ks);
    wk.w.share_depth = recurs[static_cast<std::size_t>(k)] != 0;
    load_response(m, wk.ks, wk.resp, wk.w, which);
    for (int c = 1; c <= 9; ++c) dst1(k, c) = wk.resp(c);
    dssv(k) = wk.resp(10);
  });
  for (const worker& wk : workers) {
    counts.integrand_evaluations += wk.w.counts.integrand_evaluations;
    counts.layer_solutions += wk.w.counts.layer_solutions;
    counts.angle_evaluations += wk.w.counts.angle_evaluations;
    counts.point_nodes += wk.w.counts.point_nodes;
  }
}

void release_kept_workspaces() {
  kept_workspaces.clear();
  kept_workspaces.shrink_to_fit();
}

void kernel_pass_extended(const model::dyn_array& m, int j, double maxrad,
                          model::mat1<double>& dst1, model::vec1<double>& dssv) {
  cost counts;
  kernel_pass_counted(m, j, maxrad, dst1, dssv, counts);
}

driver::kernel_pass deflection_pass(int threads) {
  return [threads](const model::dyn_array& m, int j, double maxrad, model::mat1<double>& dst1,
                   model::vec1<double>& dssv) {
    cost counts;
    kernel_pass_counted(m, j, maxrad, dst1, dssv, counts, threads, integrals::deflection);
  };
}

}  // namespace precise
