#include "precise/dirichlet_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Rows (c_inf, c_1, c_2, [impulse], [ramp], [glassy]) of one value per step
// from a function of the row and the time.
template <class F>
std::vector<double> rows_of(int rows, const std::vector<double>& t, F f) {
  std::vector<double> h;
  for (int k = 0; k < rows; ++k)
    for (double tm : t) h.push_back(f(k, tm));
  return h;
}

std::vector<double> run(const precise::dirichlet_series& s, const std::vector<double>& h,
                        const std::vector<double>& t) {
  std::vector<double> q(t.size());
  precise::superpose_history(s, h.data(), t.data(), static_cast<int>(t.size()), 1, q.data());
  return q;
}

const std::vector<double> rho = {0.01, 0.5};

TEST(DirichletHistory, HeldLoadIsTheStepResponseAndLinearCoefficientsAreExact) {
  // Uneven steps, a repeated time: neither changes a held load's response
  // c_inf + c_1 exp(-t/rho_1) + c_2 exp(-t/rho_2), nor the response to a
  // coefficient growing like a t: a rho (1 - exp(-t/rho)).
  const std::vector<double> t = {0, 0.001, 0.004, 0.004, 0.02, 0.3, 0.31, 2.0};
  precise::dirichlet_series s;
  s.rho = rho.data();
  s.terms = 2;
  const double c[3] = {2.0, -0.7, 0.4};
  const auto held = run(s, rows_of(3, t, [&](int k, double) { return c[k]; }), t);
  const auto ramp = run(s, rows_of(3, t, [&](int k, double tm) { return k == 2 ? 3.0 * tm : 0.0; }), t);
  for (std::size_t m = 0; m < t.size(); ++m) {
    EXPECT_NEAR(held[m], c[0] + c[1] * std::exp(-t[m] / rho[0]) + c[2] * std::exp(-t[m] / rho[1]), 1e-14);
    EXPECT_NEAR(ramp[m], 3.0 * rho[1] * -std::expm1(-t[m] / rho[1]), 1e-14);
  }
}

TEST(DirichletHistory, LiftingRampImpulseAndGlassyTerms) {
  // A load held to t1 = 0.1 and lifted (a jump by two equal times): each
  // exponential recovers, the ramp g t / rho_J stops at g t1 / rho_J; an
  // impulse coefficient growing like b t adds b rho_0 (1 - exp(-t/rho_0))
  // while it grows, then decays; the
  // glassy row gives the value at t = 0.
  const double t1 = 0.1, g = 0.25, b = 4.0;
  const std::vector<double> t = {0, 0.05, t1, t1, 0.15, 0.6};
  precise::dirichlet_series s;
  s.rho = rho.data();
  s.terms = 2;
  s.impulse = true;
  s.ramp = true;
  s.glassy = true;
  const auto on = [&](std::size_t m) { return m < 3; };
  std::vector<double> h;
  const double c[3] = {1.0, 0.5, 0.3};
  for (int k = 0; k < 6; ++k)
    for (std::size_t m = 0; m < t.size(); ++m) {
      double v = 0;
      if (k < 3) v = on(m) ? c[k] : 0.0;
      if (k == 3) v = b * std::min(t[m], t1);  // impulse row: grows, then holds
      if (k == 4) v = on(m) ? g : 0.0;
      if (k == 5) v = 9.0;
      h.push_back(v);
    }
  const auto q = run(s, h, t);
  EXPECT_EQ(q[0], 9.0);
  for (std::size_t m = 1; m < t.size(); ++m) {
    double want = 0;
    for (int j = 0; j < 2; ++j) {
      const double decay = std::exp(-t[m] / rho[static_cast<std::size_t>(j)]);
      want += c[j + 1] * (on(m) ? decay : decay - std::exp(-(t[m] - t1) / rho[static_cast<std::size_t>(j)]));
    }
    if (on(m)) want += c[0];
    want += g * std::min(t[m], t1) / rho[1];
    // The impulse as a transient of time rho_0 of the growth b.
    const double grown = b * rho[0] * -std::expm1(-std::min(t[m], t1) / rho[0]);
    want += t[m] <= t1 ? grown : grown * std::exp(-(t[m] - t1) / rho[0]);
    EXPECT_NEAR(q[m], want, 1e-13) << m;
  }
}

TEST(PathCoefficients, RotationOfTheCylindricalFrameAndWeights) {
  // Two nodes, one row; a query halfway between them at 90 degrees (the
  // point on the y axis of the load): x and y swap roles, the weights mix the
  // nodes; a second query at 45 degrees with factor 2 adds to another sample.
  const double coef[2 * 11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                               3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  const double w[4] = {0.5, 0.5, 1.0, 0.0};
  const double r2 = std::sqrt(0.5);
  const double c[2] = {0.0, r2}, s[2] = {1.0, r2}, f[2] = {1.0, 2.0};
  const long sample[2] = {1, 0};
  std::vector<double> h(2 * 16, 0.0);
  precise::add_path_coefficients(coef, 1, 2, w, c, s, f, sample, 2, 2, h.data());
  const double* at90 = h.data() + 16;  // mean of the nodes: 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
  const double want90[16] = {0, 2, 3, 5, 4, 6, 0, 0, 7, 9, 8, 10, 0, 0, 11, 12};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(at90[i], want90[i], 1e-15) << i;
  const double* at45 = h.data();  // node 1 at 45 degrees, twice
  EXPECT_NEAR(at45[0], 2 * r2, 1e-15);          // ux
  EXPECT_NEAR(at45[3], 2 * 3.5, 1e-14);         // sxx = (sr + st) / 2
  EXPECT_NEAR(at45[6], 2 * (3 - 4) * 0.5, 1e-15);  // sxy = (sr - st) / 2
  EXPECT_NEAR(at45[12], 2 * 2 * (7 - 8) * 0.5, 1e-14);  // gxy = 2 (er - et) cs
  EXPECT_NEAR(at45[15], 2 * 11, 1e-14);         // ev
}

}  // namespace
