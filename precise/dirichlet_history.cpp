/*
 * Steps a sampled load path forward in time to get the response at each sample, and separately
 * builds such coefficient rows from values held in each load's cylindrical frame. The two
 * functions share no state, but the (rows, samples, 16) array one adds into has the layout the
 * other reads with n = 16 and steps equal to samples. The superposition carries a few running sums
 * per value from step to step, so its samples must be visited in order.
 */
#include "precise/dirichlet_history.h"

#include <cmath>
#include <vector>

namespace precise {

void superpose_history(const dirichlet_series& series, const double* h, const double* t, int steps,
                       std::size_t n, double* q) {
  if (steps <= 0) return;
  const int J = series.terms;
  const std::size_t row = static_cast<std::size_t>(steps) * n;
  const auto at = [&](int k, int m) { return h + static_cast<std::size_t>(k) * row + static_cast<std::size_t>(m) * n; };
  // Optional rows close up when absent: with J = 3, the ramp is row 5 after an impulse row but row
  // 4 without one.
  const int impulse = J + 1;
  const int ramp = J + 1 + (series.impulse ? 1 : 0);
  const int glassy = ramp + (series.ramp ? 1 : 0);
  std::vector<double> S(static_cast<std::size_t>(J) * n), Si(n, 0.0), U(n, 0.0), W(n, 0.0), e(static_cast<std::size_t>(J)),
      phi(static_cast<std::size_t>(J));
  for (int j = 0; j < J; ++j)
    for (std::size_t i = 0; i < n; ++i) S[static_cast<std::size_t>(j) * n + i] = at(j + 1, 0)[i];
  if (series.ramp)
    for (std::size_t i = 0; i < n; ++i) U[i] = at(ramp, 0)[i];
  for (std::size_t i = 0; i < n; ++i) {
    double v = 0;
    if (series.glassy) {
      v = at(glassy, 0)[i];
    } else {
      for (int k = 0; k <= J; ++k) v += at(k, 0)[i];
    }
    q[i] = v;
  }
  for (int m = 1; m < steps; ++m) {
    const double d = t[m] - t[m - 1];
    for (int j = 0; j < J; ++j) {
      if (d > 0) {
        const double x = d / series.rho[j];
        e[static_cast<std::size_t>(j)] = std::exp(-x);
        // Mean decay of a change spread evenly over the step: d = rho gives e = 0.368 and phi =
        // 0.632. expm1 keeps the digits when x is small.
        phi[static_cast<std::size_t>(j)] = -std::expm1(-x) / x;  // (1 - e) rho / d
      } else {
        // A jump has no time to decay, so its change enters whole; this also avoids 0 / 0 in phi.
        e[static_cast<std::size_t>(j)] = 1.0;
        phi[static_cast<std::size_t>(j)] = 1.0;
      }
    }
    double e0 = 1.0, phi0 = 1.0;
    if (series.impulse && d > 0) {
      const double x = d / series.rho[0];
      e0 = std::exp(-x);
      phi0 = -std::expm1(-x) / x;
    }
    const double mid = 0.5 * (t[m] + t[m - 1]);
    double* out = q + static_cast<std::size_t>(m) * n;
    for (std::size_t i = 0; i < n; ++i) {
      double v = at(0, m)[i];
      for (int j = 0; j < J; ++j) {
        double& s = S[static_cast<std::size_t>(j) * n + i];
        const double dh = at(j + 1, m)[i] - at(j + 1, m - 1)[i];
        s = s * e[static_cast<std::size_t>(j)] + dh * phi[static_cast<std::size_t>(j)];
        v += s;
      }
      if (series.impulse) {
        // rho_0 dh/dt over steps longer than rho_0; over a jump a finite
        // transient of time rho_0 instead of a delta.
        const double dh = at(impulse, m)[i] - at(impulse, m - 1)[i];
        Si[i] = Si[i] * e0 + dh * phi0;
        v += Si[i];
      }
      if (series.ramp) {
        const double dg = at(ramp, m)[i] - at(ramp, m - 1)[i];
        U[i] += dg;
        W[i] += dg * mid;
        // Equals the sum of each dg times the time since its step's midpoint: dg = 2 over t = 0 to
        // 1 gives U = 2, W = 1 and, at t = 3, 6 - 1 = 2 * 2.5.
        v += (t[m] * U[i] - W[i]) / series.rho[J - 1];
      }
      out[i] = v;
    }
  }
}

}  // namespace precise

namespace precise {

void add_path_coefficients(const double* coef, int rows, int nodes, const double* w, const double* c,
                           const double* s, const double* factor, const long* sample, long queries,
                           long samples, double* h) {
  constexpr int ncyl = 11, ncart = 16;
  double cyl[ncyl];
  for (long q = 0; q < queries; ++q) {
    const double* wq = w + q * nodes;
    const double co = c[q], si = s[q], f = factor[q];
    const double c2 = co * co, s2 = si * si, cs = co * si;
    for (int k = 0; k < rows; ++k) {
      for (double& v : cyl) v = 0.0;
      const double* ck = coef + static_cast<long>(k) * nodes * ncyl;
      for (int n = 0; n < nodes; ++n) {
        const double wn = wq[n];
        // Skipping also keeps a non-finite coefficient at an unweighted node out of the sum.
        if (wn == 0.0) continue;
        for (int i = 0; i < ncyl; ++i) cyl[i] += wn * ck[n * ncyl + i];
      }
      const double ur = cyl[0], uz = cyl[1], sr = cyl[2], st = cyl[3], sz = cyl[4], trz = cyl[5];
      const double er = cyl[6], et = cyl[7], ez = cyl[8], grz = cyl[9], ev = cyl[10];
      // Shear strains are engineering ones, hence the 2: er = 1, et = 0 at 45 degrees gives gxy =
      // 1, while sr = 1, st = 0 gives sxy = 0.5.
      const double cart[ncart] = {ur * co, ur * si, uz,
                                  sr * c2 + st * s2, sr * s2 + st * c2, sz, (sr - st) * cs, trz * co, trz * si,
                                  er * c2 + et * s2, er * s2 + et * c2, ez, 2 * (er - et) * cs, grz * co,
                                  grz * si, ev};
      double* out = h + (static_cast<long>(k) * samples + sample[q]) * ncart;
      // Several queries may share a sample, so h must hold its starting values, normally zeros,
      // before the call.
      for (int i = 0; i < ncart; ++i) out[i] += cart[i] * f;
    }
  }
}

}  // namespace precise
