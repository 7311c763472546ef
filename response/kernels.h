// The seven transform kernels of a layer at one t: the transformed response
// at local depth dz for layer coefficients (A, B, C, D), multiplied by the
// Bessel function of the point's radial distance. Both solution paths use
// these same expressions, so they differ only in how they get the
// coefficients.
#pragma once

#include "response/layer.h"

namespace response {

// Factors of one point at one t that the kernels share.
struct kernel_point {
  double t = 0, dr = 0, dz = 0, nu = 0, E = 0;
  double ep = 0, em = 0;    // exp(t dz), exp(-(t dz))
  double j0x = 0, j1x = 0;  // J0(t dr), J1(t dr)
  mat4 S;                   // prod5(t, dz, nu, E)
};

// The kernels of u_r, u_z, sigma_z and tau_rz from their row s of S(z),
// before the Bessel factor.
inline double row_kernel(const double s[4], double A, double B, double C, double D) {
  return s[0] * A + s[1] * B + s[2] * C + s[3] * D;
}

// The volumetric strain kernel before its Bessel factor.
inline double volume_kernel(double t, double nu, double em, double ep, double A, double B,
                            double C, double D) {
  const double a12 = nu * (-2) + 1;  // 1 - 2 nu
  const double b34 = nu * (-4) + 3;  // 3 - 4 nu
  return (a12 + a12) * t / b34 * ((A + C) * ep + (B - D) * em);
}

// The parts of the sigma_r and sigma_theta kernels that do not depend on
// the distance from the load axis.
struct stress_terms {
  double X = 0, QX = 0, QY = 0, W = 0;
};

inline stress_terms stress_kernel_terms(double t, double E, double nu, double em, double ep,
                                        double dz, double A, double B, double C, double D) {
  const double t2 = t * t;
  const double kappa = nu * 4 - 3;
  const double nu2 = nu + nu;
  const double nu4 = nu * 4;
  const double s = t * dz;
  stress_terms r;
  r.X = (s - 3) * em * B - (s + 3) * ep * A - (nu4 + s) * ep * C + (nu4 - s) * em * D;
  const double Y = (s + nu2 - 3) * em * B - (s - nu2 + 3) * ep * A - (nu2 + s) * ep * C +
                   (nu2 - s) * em * D;
  r.W = (1 - s / kappa) * ep * A + (s / kappa + 1) * em * B - (s / kappa) * ep * C -
        (s / kappa) * em * D;
  r.QX = E * t2 / ((nu + 1) * kappa) * r.X;
  r.QY = E * t2 / ((nu + 1) * kappa) * Y;
  return r;
}

// The sigma_r (f5) and sigma_theta (f6) kernels at distance dr from their
// terms; their sum is J0(x) * QX. On the axis only X counts.
inline void stress_kernels_from(const stress_terms& r, double t, double E, double nu, double dr,
                                double j0x, double j1x, double& f5, double& f6) {
  const double t2 = t * t;
  const double kappa = nu * 4 - 3;
  if (dr == 0) {
    f5 = E * t2 / (((nu + 1) + (nu + 1)) * kappa) * r.X;
    f6 = E * t2 / ((nu + 1) * kappa) * r.X + E * t2 / ((nu + 1) * (-2) * kappa) * r.X;
    return;
  }
  const double G = E / ((nu + 1) + (nu + 1));  // shear modulus
  const double P = G * (-2) * t / dr * r.W;
  f5 = j1x * P + j0x * r.QY;
  f6 = j0x * r.QX - (j1x * P + j0x * r.QY);
}

inline void stress_kernels(double t, double E, double nu, double em, double ep, double dz,
                           double dr, double j0x, double j1x, double A, double B, double C,
                           double D, double& f5, double& f6) {
  stress_kernels_from(stress_kernel_terms(t, E, nu, em, ep, dz, A, B, C, D), t, E, nu, dr, j0x,
                      j1x, f5, f6);
}

// kase 1..7 evaluates only the Bessel values that kernel needs; 0 all; -1
// none (the depth factors alone).
kernel_point make_kernel_point(double t, double dr, double dz, double nu, double E, int kase);

// Kernel kase (1..7): J1 or J0 times the transformed u_r, u_z, sigma_z,
// tau_rz or volumetric strain for 1..4 and 7; for 5 and 6 the sigma_r and
// sigma_theta kernels with their Bessel functions. The load factor, damping
// and, for 5 and 6, the division by t are the caller's.
double kernel_formula(const kernel_point& p, int kase, double A, double B, double C, double D);

}  // namespace response
