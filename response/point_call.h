// One point of a kernel pass, as every pass takes it: the per-call scalars of
// load j at point k set in the thread's kernel state, a load response filling
// the ten values, stored as the point's row (u_r .. tau_theta_z in dst1(k,
// 1..9), the volumetric strain in dssv(k)). The passes differ only in the
// load response they call and in how they hand out the points.
#pragma once

#include <vector>

#include "model/arrays.h"
#include "model/dyn_array.h"
#include "parallel/team.h"
#include "response/kernel_state.h"

namespace response {

struct point_call {
  kernel_state ks;
  model::vec1<double> resp{10};
  explicit point_call(const model::dyn_array& m) : ks(m) { ks.mtd = 2; }

  // respond(ks, resp) at point k of load j.
  template <class Respond>
  void at(const model::dyn_array& m, int j, int k, double maxrad, const Respond& respond) {
    set_call_scalars(m, j, k, maxrad, ks);
    respond(ks, resp);
  }
  void store(int k, model::mat1<double>& dst1, model::vec1<double>& dssv) const {
    for (int c = 1; c <= 9; ++c) dst1(k, c) = resp(c);
    dssv(k) = resp(10);
  }
  void store(double* row) const {
    for (int c = 1; c <= 10; ++c) row[c - 1] = resp(c);
  }
};

// The rows of load j at every point on a team, one call per thread, in runs
// of consecutive points; respond(w, k, ks, resp) is thread w's load response
// at point k.
template <class Respond>
void point_rows(const model::dyn_array& m, int j, double maxrad, std::vector<point_call>& calls,
                const Respond& respond, model::mat1<double>& dst1, model::vec1<double>& dssv) {
  parallel::for_each_in_runs(static_cast<int>(calls.size()), m.nmp, [&](int w, int k) {
    point_call& c = calls[static_cast<std::size_t>(w)];
    c.at(m, j, k, maxrad, [&](kernel_state& ks, model::vec1<double>& resp) { respond(w, k, ks, resp); });
    c.store(k, dst1, dssv);
  });
}

}  // namespace response
