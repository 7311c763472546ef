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
  const double t = p.t;
  const double E = p.E;
  const double nu = p.nu;
  const double em = p.em;
  const double ep = p.ep;
  const double t2 = t * t;
  const mat4& S = p.S;

  if (kase == 5 || kase == 6) {
    // sigma_r and sigma_theta; their sum is J0(x) * QX.
    const double G = E / ((nu + 1) + (nu + 1));  // shear modulus
    const double kappa = nu * 4 - 3;
    const double nu2 = nu + nu;
    const double nu4 = nu * 4;
    const double s = t * p.dz;
    const double X = (s - 3) * em * B - (s + 3) * ep * A - (nu4 + s) * ep * C +
                     (nu4 - s) * em * D;
    if (p.dr == 0) {
      if (kase == 5) return E * t2 / (((nu + 1) + (nu + 1)) * kappa) * X;
      return E * t2 / ((nu + 1) * kappa) * X + E * t2 / ((nu + 1) * (-2) * kappa) * X;
    }
    const double Y = (s + nu2 - 3) * em * B - (s - nu2 + 3) * ep * A -
                     (nu2 + s) * ep * C + (nu2 - s) * em * D;
    const double W = (1 - s / kappa) * ep * A + (s / kappa + 1) * em * B -
                     (s / kappa) * ep * C - (s / kappa) * em * D;
    const double QX = E * t2 / ((nu + 1) * kappa) * X;
    const double QY = E * t2 / ((nu + 1) * kappa) * Y;
    const double P = G * (-2) * t / p.dr * W;
    if (kase == 5) return p.j1x * P + p.j0x * QY;
    return p.j0x * QX - (p.j1x * P + p.j0x * QY);
  }

  double F;
  double jp;
  switch (kase) {
    case 2:  // u_z
      F = S(2, 1) * A + S(2, 2) * B + S(2, 3) * C + S(2, 4) * D;
      jp = p.j0x;
      break;
    case 3:  // sigma_z
      F = S(3, 1) * A + S(3, 2) * B + S(3, 3) * C + S(3, 4) * D;
      jp = p.j0x;
      break;
    case 4:  // tau_rz
      F = S(4, 1) * A + S(4, 2) * B + S(4, 3) * C + S(4, 4) * D;
      jp = p.j1x;
      break;
    case 7: {  // volumetric strain
      const double a12 = nu * (-2) + 1;  // 1 - 2 nu
      const double b34 = nu * (-4) + 3;  // 3 - 4 nu
      F = (a12 + a12) * t / b34 * ((A + C) * ep + (B - D) * em);
      jp = p.j0x;
      break;
    }
    default:  // u_r
      F = S(1, 1) * A + S(1, 2) * B + S(1, 3) * C + S(1, 4) * D;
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

  const layer_coefficients c = solve_layers(m, k, t, load.q);

  const int kase = integrand_case(k.ncase2);
  const kernel_point p = make_kernel_point(t, k.dr, k.dz, nu, E, kase);
  const double F = kernel_formula(p, kase, c.a, c.b, c.c, c.d);
  return integrand_value(m.nol, kase, load.L, F, g, t);
}

}  // namespace response
