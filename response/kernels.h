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

// kase 1..7 evaluates only the Bessel values that kernel needs; 0 all; -1
// none (the depth factors alone).
kernel_point make_kernel_point(double t, double dr, double dz, double nu, double E, int kase);

// Kernel kase (1..7): J1 or J0 times the transformed u_r, u_z, sigma_z,
// tau_rz or volumetric strain for 1..4 and 7; for 5 and 6 the sigma_r and
// sigma_theta kernels with their Bessel functions. The load factor, damping
// and, for 5 and 6, the division by t are the caller's.
double kernel_formula(const kernel_point& p, int kase, double A, double B, double C, double D);

}  // namespace response
