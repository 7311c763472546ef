// Test helpers: working profiles, the per-call scalars set as the run driver
// sets them, and comparisons by family relative to the family's largest value.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "model/arrays.h"
#include "model/dyn_array.h"
#include "response/kernel_state.h"

namespace fixtures {

struct layer {
  double E;      // MPa
  double nu;
  double thick;  // m, ignored for the half-space
  double alfa;   // slip rate of the interface at the layer's bottom
};

inline model::dyn_array profile(std::initializer_list<layer> layers, int nol = 3) {
  model::dyn_array m;
  const int n = static_cast<int>(layers.size());
  m.nlays = n;
  m.nol = nol;
  m.ee.resize(n);
  m.aanu.resize(n);
  m.alfa.resize(n);
  m.thick.resize(n - 1);
  int j = 0;
  for (const layer& l : layers) {
    ++j;
    m.ee(j) = l.E;
    m.aanu(j) = l.nu;
    m.alfa(j) = l.alfa;
    if (j < n) m.thick(j) = l.thick;
  }
  return m;
}

// A load of radius a (m) and pressure p (MPa), the point r (m) off its axis
// and zz (m) below the top of layer la; maxrad is the run's largest radius.
inline void place(response::kernel_state& k, double a, double p, double maxrad, double r,
                  double zz, int la) {
  k.cr = a;
  k.armax = maxrad / k.cr;
  k.dr = r / k.cr;
  k.dp = p;
  k.dz = zz / k.cr;
  k.ar = a / k.cr;
  k.la = la;
  k.mtd = 2;
}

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

inline bool all_finite(const model::vec1<double>& v) {
  for (int i = 1; i <= v.size(); ++i) {
    if (!std::isfinite(v(i))) return false;
  }
  return true;
}

}  // namespace fixtures
