#include "precise/precise_pass.h"

#include <algorithm>
#include <vector>

#include "driver/parallel_pass.h"
#include "response/kernel_state.h"

namespace precise {

namespace {

// A thread's workspace: its work arrays and node caches, which all points it
// takes of this load share; the quadrature table is the process's one.
struct worker {
  response::kernel_state ks;
  workspace w;
  model::vec1<double> resp{10};
  explicit worker(const model::dyn_array& m) : ks(m) { ks.mtd = 2; }
};

}  // namespace

void kernel_pass_counted(const model::dyn_array& m, int j, double maxrad,
                         model::mat1<double>& dst1, model::vec1<double>& dssv, cost& counts,
                         int threads) {
  int n = threads > 0 ? threads : driver::available_cpus();
  n = std::max(1, std::min(n, m.nmp));
  // Runs of consecutive points, several per thread, so that a thread's store
  // serves neighbouring points.
  const int run = std::max(1, m.nmp / (4 * n));
  std::vector<worker> workers;
  workers.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) workers.emplace_back(m);
  driver::for_each_point(n, driver::consecutive_units(1, m.nmp, run), [&](int t, int k) {
    worker& wk = workers[static_cast<std::size_t>(t)];
    response::set_call_scalars(m, j, k, maxrad, wk.ks);
    load_response(m, wk.ks, wk.resp, wk.w);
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

void kernel_pass_extended(const model::dyn_array& m, int j, double maxrad,
                          model::mat1<double>& dst1, model::vec1<double>& dssv) {
  cost counts;
  kernel_pass_counted(m, j, maxrad, dst1, dssv, counts);
}

}  // namespace precise
