#include <cmath>

#include "numeric/bessel.h"
#include "response/layer.h"
#include "response/load_response.h"

namespace response {

double f21(const model::dyn_array& m, kernel_state& k, double t) {
  using numeric::bessel_j0;
  using numeric::bessel_j1;
  using numeric::bessel_jn;

  const int la = k.la;
  const double E = m.ee(la);
  const double nu = m.aanu(la);
  const double x = t * k.dr;
  const double em = std::exp(-(t * k.dz));
  const double ep = std::exp(t * k.dz);
  const double t2 = t * t;
  const double G = E / ((nu + 1) + (nu + 1));  // shear modulus

  // Gaussian damping of integrands that do not decay near a layer top.
  double g = 1;
  if (!below_top_zone(k)) g = std::exp(-(std::pow(2.0, -k.npolint) * t2));

  // Transformed surface stress q and Bessel factor L of the contact pressure;
  // q * L = -t times the zero-order Hankel transform of the pressure.
  double q = 0;
  double L = 0;  // an unknown shape contributes nothing
  switch (m.nol) {
    case 3:  // uniform
      q = -(k.dp * k.ar);
      L = bessel_j1(t * k.ar);
      break;
    case 2:  // parabolic
      q = k.dp * (-4) / t;
      L = bessel_jn(2, t * k.ar);
      break;
    case 1:  // rigid plate
      q = (k.dp * k.ar * (-0.5)) * std::sin(t * k.ar);
      L = 1;
      break;
    default:
      break;
  }

  const layer_coefficients c = solve_layers(m, k, t, q);
  const double A = c.a;
  const double B = c.b;
  const double C = c.c;
  const double D = c.d;
  mat4 S;
  prod5(S, t, k.dz, nu, E);

  int kase = k.ncase2;
  if (kase < 2 || kase > 7) kase = 1;

  double v;
  if (kase == 5 || kase == 6) {
    // sigma_r and sigma_theta; their sum is J0(x) * QX.
    const double kappa = nu * 4 - 3;
    const double nu2 = nu + nu;
    const double nu4 = nu * 4;
    const double s = t * k.dz;
    const double X = (s - 3) * em * B - (s + 3) * ep * A - (nu4 + s) * ep * C +
                     (nu4 - s) * em * D;
    double F;
    if (k.dr == 0) {
      if (kase == 5) {
        F = E * t2 / (((nu + 1) + (nu + 1)) * kappa) * X;
      } else {
        F = E * t2 / ((nu + 1) * kappa) * X + E * t2 / ((nu + 1) * (-2) * kappa) * X;
      }
    } else {
      const double Y = (s + nu2 - 3) * em * B - (s - nu2 + 3) * ep * A -
                       (nu2 + s) * ep * C + (nu2 - s) * em * D;
      const double W = (1 - s / kappa) * ep * A + (s / kappa + 1) * em * B -
                       (s / kappa) * ep * C - (s / kappa) * em * D;
      const double QX = E * t2 / ((nu + 1) * kappa) * X;
      const double QY = E * t2 / ((nu + 1) * kappa) * Y;
      const double P = G * (-2) * t / k.dr * W;
      if (kase == 5) {
        F = bessel_j1(x) * P + bessel_j0(x) * QY;
      } else {
        F = bessel_j0(x) * QX - (bessel_j1(x) * P + bessel_j0(x) * QY);
      }
    }
    v = (m.nol == 1) ? F * g / t : L * F * g / t;
  } else {
    double F;
    double jp;
    switch (kase) {
      case 2:  // u_z
        F = S(2, 1) * A + S(2, 2) * B + S(2, 3) * C + S(2, 4) * D;
        jp = bessel_j0(x);
        break;
      case 3:  // sigma_z
        F = S(3, 1) * A + S(3, 2) * B + S(3, 3) * C + S(3, 4) * D;
        jp = bessel_j0(x);
        break;
      case 4:  // tau_rz
        F = S(4, 1) * A + S(4, 2) * B + S(4, 3) * C + S(4, 4) * D;
        jp = bessel_j1(x);
        break;
      case 7: {  // volumetric strain
        const double a12 = nu * (-2) + 1;  // 1 - 2 nu
        const double b34 = nu * (-4) + 3;  // 3 - 4 nu
        F = (a12 + a12) * t / b34 * ((A + C) * ep + (B - D) * em);
        jp = bessel_j0(x);
        break;
      }
      default:  // u_r
        F = S(1, 1) * A + S(1, 2) * B + S(1, 3) * C + S(1, 4) * D;
        jp = bessel_j1(x);
        break;
    }
    const double f1 = jp * F;
    v = (m.nol == 1) ? f1 * g : L * f1 * g;
  }

  // Overflow at large t (or a vanishing determinant) gives NaN or +-Inf;
  // such a node contributes nothing.
  if (!std::isfinite(v)) v = 0;
  return v;
}

}  // namespace response
