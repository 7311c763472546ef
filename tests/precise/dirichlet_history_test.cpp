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

}  // namespace
