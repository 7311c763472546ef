#include "precise/precise_pass.h"

#include "response/kernel_state.h"

namespace precise {

void kernel_pass_counted(const model::dyn_array& m, int j, double maxrad,
                         model::mat1<double>& dst1, model::vec1<double>& dssv, cost& counts) {
  response::kernel_state ks(m);
  ks.mtd = 2;
  workspace w;  // layer solutions are shared by the points of this load
  model::vec1<double> resp(10);
  for (int k = 1; k <= m.nmp; ++k) {
    ks.cr = m.radius(j);
    ks.armax = maxrad / ks.cr;
    ks.dr = m.rr(j, k) / ks.cr;
    ks.dp = m.pp(j);
    ks.dz = m.zz(k) / ks.cr;
    ks.ar = m.radius(j) / ks.cr;
    ks.la = m.layn(k);
    load_response(m, ks, resp, w);
    for (int c = 1; c <= 9; ++c) dst1(k, c) = resp(c);
    dssv(k) = resp(10);
  }
  counts.integrand_evaluations += w.counts.integrand_evaluations;
  counts.layer_solutions += w.counts.layer_solutions;
  counts.angle_evaluations += w.counts.angle_evaluations;
}

void kernel_pass_extended(const model::dyn_array& m, int j, double maxrad,
                          model::mat1<double>& dst1, model::vec1<double>& dssv) {
  cost counts;
  kernel_pass_counted(m, j, maxrad, dst1, dssv, counts);
}

}  // namespace precise
