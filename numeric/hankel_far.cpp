/*
 * Computes the Gauss-Legendre nodes and weights on the first call and hands every caller the same
 * table.
 */
#include "numeric/hankel_far.h"

namespace numeric {

namespace {

far_rule make_rule() {
  // Newton's method on P_n from Tricomi's first guesses, mapped to [0, 1].
  far_rule r;
  constexpr int n = far_rule::n;
  for (int i = 0; i < n; ++i) {
    double z = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5));
    double dp = 1;
    // The cap ends the loop if round-off keeps the step from falling below 1e-16.
    for (int it = 0; it < 100; ++it) {
      double p0 = 1;
      double p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1);
      const double step = p1 / dp;
      z = z - step;
      if (std::fabs(step) < 1e-16) break;
    }
    r.x[static_cast<std::size_t>(i)] = (1 - z) / 2;
    // The usual weight 2 / ((1 - z^2) P_n'(z)^2) is halved, since [0, 1] is half as long as [-1,
    // 1].
    r.w[static_cast<std::size_t>(i)] = 1 / ((1 - z * z) * dp * dp);
  }
  return r;
}

}  // namespace

const far_rule& far_gauss_rule() {
  static const far_rule rule = make_rule();
  return rule;
}

}  // namespace numeric
