// The parts of the Hankel integrand around the seven kernels: the transform
// of the contact pressure, the Gaussian damping near a layer top and the
// assembly of one value. f21 and the cached evaluation of the fast pass share
// these expressions, so both produce the same doubles.
#pragma once

#include <cmath>

#include "numeric/bessel.h"
#include "response/kernel_state.h"

namespace response {

// Transformed surface stress q and Bessel factor L of the contact pressure;
// q * L = -t times the zero-order Hankel transform of the pressure. An
// unknown shape contributes nothing.
struct pressure_transform {
  double q = 0;
  double L = 0;
};

inline pressure_transform pressure_terms(int nol, double dp, double ar, double t) {
  pressure_transform p;
  switch (nol) {
    case 3:  // uniform
      p.q = -(dp * ar);
      p.L = numeric::bessel_j1(t * ar);
      break;
    case 2:  // parabolic
      p.q = dp * (-4) / t;
      p.L = numeric::bessel_jn(2, t * ar);
      break;
    case 1:  // rigid plate
      p.q = (dp * ar * (-0.5)) * std::sin(t * ar);
      p.L = 1;
      break;
    default:
      break;
  }
  return p;
}

// exp(-(2^-npolint t^2)): the damping of width 2^-npolint.
inline double damping_factor(int npolint, double t2) {
  return std::exp(-(std::pow(2.0, -npolint) * t2));
}

// Integrands that do not decay near a layer top are damped; deeper ones not.
inline double damping(const kernel_state& k, double t2) {
  double g = 1;
  if (!below_top_zone(k)) g = damping_factor(k.npolint, t2);
  return g;
}

// Any selector outside 2..7 is the radial displacement.
inline int integrand_case(int ncase2) { return (ncase2 < 2 || ncase2 > 7) ? 1 : ncase2; }

// The integrand from kernel F of case kase (kernel_formula), the load factor
// L and the damping g. Overflow at large t (or a vanishing determinant) gives
// NaN or +-Inf; such a node contributes nothing.
inline double integrand_value(int nol, int kase, double L, double F, double g, double t) {
  double v;
  if (kase == 5 || kase == 6) {
    v = (nol == 1) ? F * g / t : L * F * g / t;
  } else {
    v = (nol == 1) ? F * g : L * F * g;
  }
  if (!std::isfinite(v)) v = 0;
  return v;
}

}  // namespace response
