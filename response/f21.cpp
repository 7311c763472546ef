/*
 * Evaluates one response integrand at a single node t, keeping no results of its own between
 * calls. f21 gathers damping, pressure transform and layer coefficients, then passes them with the
 * point's factors through make_kernel_point and kernel_formula to integrand_value. Both steps need
 * the same kase, because only the Bessel values which that case reads are formed.
 */
#include <cmath>

#include "numeric/bessel.h"
#include "response/integrand_terms.h"
#include "response/kernels.h"
#include "response/layer.h"
#include "response/load_response.h"

namespace response {

kernel_point make_kernel_point(double t, double dr, double dz, double nu, double E, int kase) {
  kernel_point p;
  p.t = t;
  p.dr = dr;
  p.dz = dz;
  p.nu = nu;
  p.E = E;
  p.em = std::exp(-(t * dz));
  p.ep = std::exp(t * dz);
  const double x = t * dr;
  const bool stresses = kase == 5 || kase == 6;
  // Case 0 forms both Bessel values at any dr, enough for every kernel; cases 5 and 6 form neither
  // on the axis, where dr is 0.
  if (kase == 0 || kase == 2 || kase == 3 || kase == 7 || (stresses && dr != 0)) {
    p.j0x = numeric::bessel_j0(x);
  }
  if (kase == 0 || kase == 1 || kase == 4 || (stresses && dr != 0)) {
    p.j1x = numeric::bessel_j1(x);
  }
  prod5(p.S, t, dz, nu, E);
  return p;
}

double kernel_formula(const kernel_point& p, int kase, double A, double B, double C, double D) {
  // One call yields both stresses with the Bessel values already applied, so this branch returns
  // before the product jp * F.
  if (kase == 5 || kase == 6) {
    double f5;
    double f6;
    stress_kernels(p.t, p.E, p.nu, p.em, p.ep, p.dz, p.dr, p.j0x, p.j1x, A, B, C, D, f5, f6);
    return kase == 5 ? f5 : f6;
  }
  const mat4& S = p.S;
  double F;
  double jp;
  switch (kase) {
    case 2:  // u_z
      F = row_kernel(S.e[1], A, B, C, D);
      jp = p.j0x;
      break;
    case 3:  // sigma_z
      F = row_kernel(S.e[2], A, B, C, D);
      jp = p.j0x;
      break;
    case 4:  // tau_rz
      F = row_kernel(S.e[3], A, B, C, D);
      jp = p.j1x;
      break;
    case 7:  // volumetric strain
      F = volume_kernel(p.t, p.nu, p.em, p.ep, A, B, C, D);
      jp = p.j0x;
      break;
    default:  // u_r
      F = row_kernel(S.e[0], A, B, C, D);
      jp = p.j1x;
      break;
  }
  return jp * F;
}

double f21(const model::dyn_array& m, kernel_state& k, double t) {
  const int la = k.la;
  const double E = m.ee(la);
  const double nu = m.aanu(la);
  const double t2 = t * t;
  const double g = damping(k, t2);
  const pressure_transform load = pressure_terms(m.nol, k.dp, k.ar, t);

  // Needs load.q from pressure_terms first; load.L enters only in integrand_value.
  const layer_coefficients c = solve_layers(m, k, t, load.q);

  const int kase = integrand_case(k.ncase2);
  const kernel_point p = make_kernel_point(t, k.dr, k.dz, nu, E, kase);
  const double F = kernel_formula(p, kase, c.a, c.b, c.c, c.d);
  return integrand_value(m.nol, kase, load.L, F, g, t);
}

}  // namespace response
