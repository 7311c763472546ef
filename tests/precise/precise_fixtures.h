// Test helpers of the extended path: the kernel fixtures (profiles, the
// per-call scalars) and comparisons by family relative to the family's
// largest value.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "model/arrays.h"
#include "model/dyn_array.h"
#include "response/kernel_state.h"
#include "tests/response/kernel_fixtures.h"

namespace fixtures {

// Largest deviation of two response vectors, each entry relative to the
// largest magnitude of its family in want: displacements (1, 3), stresses
// (4, 5, 6, 8), volumetric strain (10, at least ev_floor where it vanishes).
inline double family_error(const model::vec1<double>& got, const model::vec1<double>& want,
                           double ev_floor = 0) {
  const double disp = std::fmax(std::fabs(want(1)), std::fabs(want(3)));
  double stress = 0;
  for (int i : {4, 5, 6, 8}) stress = std::fmax(stress, std::fabs(want(i)));
  double worst = 0;
  for (int i : {1, 3, 4, 5, 6, 8, 10}) {
    const double scale = i <= 3 ? disp : (i == 10 ? std::fmax(std::fabs(want(10)), ev_floor) : stress);
    worst = std::fmax(worst, std::fabs(got(i) - want(i)) / scale);
  }
  return worst;
}

// The same profile with its last layer h (m) thick on a rigid base.
inline model::dyn_array on_base(model::dyn_array m, model::base_kind base, double h) {
  const model::vec1<double> above = m.thick;
  m.thick.resize(m.nlays);
  for (int j = 1; j < m.nlays; ++j) m.thick(j) = above(j);
  m.thick(m.nlays) = h;
  m.base = base;
  return m;
}

// One layer (shear modulus G, Poisson's ratio nu) of thickness h on a rigid
// base under surface stress Sz = 1 at transform parameter t: the surface
// deflection transform is W(0) = -K / (G t), K a function of x = t h alone,
// found by solving the four boundary conditions on the general solution of
// Navier's equations, U = (a1 + a2 z) e^tz + (a3 + a4 z) e^-tz; the half-space
// has K = 1 - nu. With q = exp(-2 x), k = 3 - 4 nu, d the denominator:
//  bonded: K = (1 - nu) (k (1 - q^2) - 4 x q) / d,  d = k (1 + q^2) + (k^2 + 1 + 4 x^2) q
//  smooth: K = (1 - nu) (1 - q)^2 / d,              d = (1 - q) (1 + q) + 4 x q
inline double base_kernel(model::base_kind base, double x, double nu) {
  const double q = std::exp(-2 * x);
  const double g = -std::expm1(-2 * x);  // 1 - q
  const double k = 3 - 4 * nu;
  if (base == model::base_kind::rigid_smooth) return (1 - nu) * g * g / (g * (1 + q) + 4 * x * q);
  return (1 - nu) * (k * g * (1 + q) - 4 * x * q) / (k * (1 + q * q) + (k * k + 1 + 4 * x * x) * q);
}

// K - (1 - nu) without cancellation, for integrals: it decays like exp(-2 x).
//  bonded: -(1 - nu) q (k^2 + 1 + 4 x + 4 x^2 + 2 k q) / d
//  smooth: -(1 - nu) 2 q (1 - q + 2 x) / d
inline double base_kernel_excess(model::base_kind base, double x, double nu) {
  const double q = std::exp(-2 * x);
  const double k = 3 - 4 * nu;
  if (base == model::base_kind::rigid_smooth) {
    const double g = -std::expm1(-2 * x);  // 1 - q
    return -(1 - nu) * 2 * q * (g + 2 * x) / (g * (1 + q) + 4 * x * q);
  }
  return -(1 - nu) * q * (k * k + 1 + 4 * x + 4 * x * x + 2 * k * q) /
         (k * (1 + q * q) + (k * k + 1 + 4 * x * x) * q);
}

inline bool all_finite(const model::vec1<double>& v) {
  for (int i = 1; i <= v.size(); ++i) {
    if (!std::isfinite(v(i))) return false;
  }
  return true;
}

}  // namespace fixtures
