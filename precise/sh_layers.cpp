#include "precise/sh_layers.h"

#include <cmath>

namespace precise {

namespace {

inline double shear_modulus(double E, double nu) { return E / (2 * (1 + nu)); }

// Norm with displacements counted E1 t times, as in stable_layers.
inline double norm(double V, double T, double wd) { return std::hypot(wd * V, T); }

}  // namespace

void sh_layers(const model::dyn_array& m, const model::vec1<double>& slp, double cr, double t,
               sh_work& w, std::vector<std::array<double, 2>>& sh, int deepest) {
  const int n = m.nlays;
  const bool all = deepest < 1 || deepest >= n;
  const auto at = [](int j) { return static_cast<std::size_t>(j); };
  sh.resize(at(n) + 1);
  w.bottom.resize(at(n) + 1);
  w.grow.resize(at(n) + 1);
  w.slipnorm.resize(at(n) + 1);
  w.ef.resize(at(n) + 1);
  const double wd = m.ee(1) * t;
  const bool on_base = m.base != model::base_kind::halfspace;

  // The state just below the top of layer n (half-space) or at its bottom
  // (rigid base: bonded V = 0, smooth Tv = 0).
  double V, T;
  int last;  // deepest finite layer carried through
  if (on_base) {
    if (m.base == model::base_kind::rigid_bonded) {
      V = 0;
      T = 1;
    } else {
      V = 1 / wd;
      T = 0;
    }
    last = n;
  } else {
    const double mu = shear_modulus(m.ee(n), m.aanu(n));
    const double s = norm(1, -(mu * t), wd);
    V = 1 / s;
    T = -(mu * t) / s;
    w.grow[at(n)] = s;  // B of the half-space per unit carried state: 1 / s
    last = n - 1;
  }

  for (int j = last; j >= 1; --j) {
    {
      if (j < n) {
        // The interface below layer j (at the top of layer j + 1).
        const double s = slp(j + 1);
        double f = 1;
        if (s != 0 && T != 0) {
          if (std::isinf(s)) {
            V = 1 / wd;
            T = 0;
            f = 0;
          } else {
            V = V - s * T;
            f = norm(V, T, wd);
            V = V / f;
            T = T / f;
          }
        }
        w.slipnorm[at(j + 1)] = f;
      }
      w.bottom[at(j)] = {V, T};
      // Through layer j: A and e B from the bottom state, the top state times e.
      const double mu = shear_modulus(m.ee(j), m.aanu(j));
      const double mt = mu * t;
      const double e = std::exp(-(t * (m.thick(j) / cr)));
      w.ef[at(j)] = e;
      const double a = (V + T / mt) / 2;
      const double be = (V - T / mt) / 2;
      const double Vt = a * (e * e) + be;
      const double Tt = mt * (a * (e * e) - be);
      const double g = norm(Vt, Tt, wd);
      w.grow[at(j)] = g;
      V = Vt / g;
      T = Tt / g;
    }
  }

  // Surface: Tv = 1; then down, lambda the scale of the carried state.
  double lambda = 1 / T;
  for (int j = 1; j <= last; ++j) {
    // Across the interface at the top of layer j; a frictionless one (norm
    // 0) passes no shear, so nothing reaches below.
    if (j > 1) lambda = w.slipnorm[at(j)] == 0 ? 0.0 : lambda / w.slipnorm[at(j)];
    // True state at the top of layer j: lambda times the carried one; at its
    // bottom lambda e / g times the bottom state.
    const double mu = shear_modulus(m.ee(j), m.aanu(j));
    const double mt = mu * t;
    const double e = w.ef[at(j)];
    const double lb = lambda * (e / w.grow[at(j)]);
    const std::array<double, 2>& b = w.bottom[at(j)];
    // A = lb (V + T / mt) / 2 of the bottom state; B the same difference
    // over e, taken as lambda / g so that nothing overflows.
    sh[at(j)] = {lb * ((b[0] + b[1] / mt) / 2), lambda / w.grow[at(j)] * ((b[0] - b[1] / mt) / 2)};
    if (!all && j == deepest) return;
    lambda = lb;
  }
  if (!on_base) {
    // lambda is the scale of the state at the bottom of layer n - 1, above the interface.
    if (n > 1) lambda = lambda * (w.slipnorm[at(n)] == 0 ? 0.0 : 1 / w.slipnorm[at(n)]);
    sh[at(n)] = {0, lambda / w.grow[at(n)]};
  }
}

}  // namespace precise
