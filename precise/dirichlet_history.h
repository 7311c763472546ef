// Boltzmann superposition along a load path of step responses that are
// Dirichlet series in time: H(t) = c_inf + sum_j c_j exp(-t / rho_j), with
// optionally an impulse rho_0 delta(t) (the part of the spectrum faster than
// every rho_j, to first order; taken as a transient of time rho_0, which is
// the impulse over longer steps and finite over a jump) and a ramp t / rho_J
// (the slower part), the coefficients sampled along the path. Between
// samples the coefficients are taken linear in time, for which the
// exponential recursion is exact.
#pragma once

#include <cstddef>

namespace precise {

struct dirichlet_series {
  const double* rho = nullptr;  // the J times, ascending
  int terms = 0;                // J
  bool impulse = false;         // a coefficient row for rho_0 delta(t)
  bool ramp = false;            // a coefficient row for t / rho_J
  bool glassy = false;          // a last row: the value at t = 0
};

// h: coefficient rows (c_inf, c_1..c_J, [impulse], [ramp], [glassy]) of
// `steps` samples of n values each, row-major (row, step, value); t: the
// sample times, non-decreasing (two equal times carry a jump). q: (steps, n)
// responses. One pass in step order; the bits do not depend on anything else.
void superpose_history(const dirichlet_series& series, const double* h, const double* t, int steps,
                       std::size_t n, double* q);

}  // namespace precise

namespace precise {

// The Cartesian coefficients along a path from those of the load's
// cylindrical frame. coef: (rows, nodes, 11) per distance node: u_r, u_z,
// sigma_r, sigma_theta, sigma_z, tau_rz, eps_r, eps_theta, eps_z, gamma_rz,
// volumetric strain. For each query q (a load, a point, a time): the weights
// w (queries, nodes) of the nodes at its distance, the direction (c, s) from
// the load's centre to the point, a factor (the load's pressure) and the
// sample it adds to; h: (rows, samples, 16) += ux, uy, uz, sxx, syy, szz, sxy,
// sxz, syz, exx, eyy, ezz, gxy, gxz, gyz, ev. Queries in order.
void add_path_coefficients(const double* coef, int rows, int nodes, const double* w, const double* c,
                           const double* s, const double* factor, const long* sample, long queries,
                           long samples, double* h);

}  // namespace precise
