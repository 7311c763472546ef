// A slow reference for far points: the seven transform integrals of a
// uniform load summed by 16-point Gauss-Legendre on panels at most a quarter
// of a period of J(t r) and of J1(t) and 1 / depth wide, graded like t / 10 from
// 1 / (32 reach) near t = 0 (reach = sum of h_j max(1, E_j / E_last), the
// lateral spread of stiff layers), up to where the integrand has decayed
// below 1e-16, with no extrapolation of any kind. The kernel is the stable layer solution with
// the C library's J0 and J1 and the standard library's J1 of the load. A
// point of layer 1 at the surface integrates the difference from layer 1's
// half-space, which decays like exp(-2 t h1), and adds that half-space's
// surface values (on the axis, or outside the load: elementary but for the complete elliptic
// integrals, taken by their hypergeometric series, without cancellation).
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "model/arrays.h"
#include "model/dyn_array.h"
#include "precise/harmonic1.h"
#include "precise/stable_layers.h"
#include "response/integrand_terms.h"
#include "response/kernels.h"
#include "response/layer.h"
#include "response/load_response.h"

namespace far_reference {

inline void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(static_cast<std::size_t>(n), 0);
  w.assign(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    double z = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5));
    double dp = 0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1);
      const double step = p1 / dp;
      z -= step;
      if (std::fabs(step) < 1e-16) break;
    }
    x[static_cast<std::size_t>(i)] = z;
    w[static_cast<std::size_t>(i)] = 2 / ((1 - z * z) * dp * dp);
  }
}

// E(x) - (1 - x) K(x) = (pi x / 4) 2F1(1/2, 1/2; 2; x), parameter x < 1.
inline double elliptic_difference(double x) {
  double term = 1, sum = 1;
  for (int k = 0; k < 2000 && term > 1e-18 * sum; ++k) {
    term = term * (k + 0.5) * (k + 0.5) / ((k + 2.0) * (k + 1.0)) * x;
    sum = sum + term;
  }
  return std::numbers::pi * x / 4 * sum;
}

// resp(1..10) as precise::load_response for the uniform load of radius a and
// pressure p (MPa) at distance r (m), depth zz (m) below the top of layer la.
// springs: per working layer as precise::working_springs gives them (null: none).
inline model::vec1<double> response(const model::dyn_array& m, double a, double p, double maxrad,
                                    double r, double zz, int la,
                                    const std::vector<double>* springs = nullptr) {
  response::kernel_state k(m);
  k.cr = a;
  k.armax = maxrad / a;
  k.dr = r / a;
  k.dp = p;
  k.dz = zz / a;
  k.ar = 1;
  k.la = la;
  response::interface_compliances(m, k);
  if (springs != nullptr) precise::apply_springs(*springs, k);
  const bool surface = la == 1 && zz == 0;
  double depth = k.dz;  // of the point, load radii
  for (int j = 1; j < la; ++j) depth += m.thick(j) / a;
  double structure = 0, reach = 0;
  const int finite = m.base == model::base_kind::halfspace ? m.nlays - 1 : m.nlays;
  for (int j = 1; j <= finite; ++j) {
    structure += m.thick(j) / a;
    reach += m.thick(j) / a * std::fmax(1, m.ee(j) / m.ee(m.nlays));
  }
  const double decay = surface ? 2 * m.thick(1) / a : depth;
  const double top = 38 / decay;
  // J(t r) and the load's J1(t) resolved alike.
  const double widest = std::fmin(std::numbers::pi / (2 * std::fmax(k.dr, 1.0)), 1 / std::fmax(structure, depth));
  std::vector<double> x, w;
  gauss_legendre(16, x, w);
  precise::stable_work sw;
  std::vector<response::layer_coefficients> coef;
  const double nu = m.aanu(la), E = m.ee(la);
  double in[8] = {};
  for (double from = 0; from < top;) {
    const double panel = std::fmin(widest, std::fmax(1 / (32 * reach), 0.1 * from));
    const double mid = from + 0.5 * panel;
    from += panel;
    for (std::size_t g = 0; g < x.size(); ++g) {
      const double t = mid + 0.5 * panel * x[g];
      const double q = -p;
      const double L = std::cyl_bessel_j(1.0, t);
      precise::stable_layers(m, k.slp, a, t, q, sw, coef);
      const response::layer_coefficients& c = coef[static_cast<std::size_t>(la)];
      double B = c.b, D = c.d;
      if (surface) {
        response::mat4 h;
        response::prod7(h, t, m.aanu(1), m.ee(1), 0);
        const double det = h(3, 2) * h(4, 4) - h(3, 4) * h(4, 2);
        B = B - q * h(4, 4) / det;
        D = D + q * h(4, 2) / det;
      }
      const response::kernel_point pt = response::make_kernel_point(t, k.dr, k.dz, nu, E, 0);
      for (int kase = 1; kase <= 7; ++kase) {
        if (surface && (kase == 3 || kase == 4)) continue;
        const double F = response::kernel_formula(pt, kase, c.a, B, c.c, D);
        in[kase] += 0.5 * panel * w[g] * response::integrand_value(3, kase, L, F, 1, t);
      }
    }
  }
  if (surface && k.dr == 0) {
    // Layer 1's half-space on the load's axis.
    const double nu1 = m.aanu(1), c1 = (1 + nu1) / m.ee(1);
    in[2] += 2 * (1 - nu1) * c1 * p;
    in[3] += -p;
    in[5] += -p + (1 - 2 * nu1) * p / 2;
    in[6] += -2 * nu1 * p - (1 - 2 * nu1) * p / 2;
    in[7] += -2 * (1 - 2 * nu1) * c1 * p;
  } else if (surface) {
    // Layer 1's half-space outside the load (r > 1 load radius).
    const double rr = k.dr, nu1 = m.aanu(1), c1 = (1 + nu1) / m.ee(1);
    const double m2 = p / (2 * rr * rr);
    in[1] += -(1 - 2 * nu1) * c1 * m2 * rr;
    in[2] += 2 * (1 - nu1) * c1 * (2 * p * rr / std::numbers::pi) * elliptic_difference(1 / (rr * rr));
    in[5] += (1 - 2 * nu1) * m2;
    in[6] += -(1 - 2 * nu1) * m2;
  }
  model::vec1<double> resp(10);
  response::assemble_response(in, a, resp);
  return resp;
}

}  // namespace far_reference
