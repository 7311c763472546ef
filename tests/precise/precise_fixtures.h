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

inline bool all_finite(const model::vec1<double>& v) {
  for (int i = 1; i <= v.size(); ++i) {
    if (!std::isfinite(v(i))) return false;
  }
  return true;
}

}  // namespace fixtures
