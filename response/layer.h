// Transfer-matrix solution of the axisymmetric layered system in the
// Hankel-transform domain, for one transform parameter t. The state vector is
// (U, W, Sz, Trz): radial and vertical displacement, vertical normal stress
// and shear stress. In a layer it is S(z) (A, B, C, D); A and C grow with
// exp(t z), B and D decay. Every transfer matrix carries exp(-t h) of its
// layer so that products over many layers stay in range; fix2 removes the
// factors. Interfaces may slip: U above = U below - slp * Trz.
// Lengths are in units of the load radius cr (h = thick / cr), E in MPa.
// The names (prod5..prod8, naiseki: inner product, matrix2, fix2) are the
// original method's; ARCHITECTURE.md (Glossary) explains them.
#pragma once

#include "model/dyn_array.h"
#include "response/kernel_state.h"

namespace response {

// 4 x 4 matrix addressed from 1 like the formulas: m(r, c) is e[r-1][c-1].
struct mat4 {
  double e[4][4] = {};
  double& operator()(int r, int c) { return e[r - 1][c - 1]; }
  double operator()(int r, int c) const { return e[r - 1][c - 1]; }
};

// S(z) of a layer (unscaled): state (U, W, Sz, Trz) at local depth z from
// (A, B, C, D), for Poisson's ratio nu and Young's modulus E.
void prod5(mat4& S, double t, double z, double nu, double E);

// Row i (1..4) of S(z) alone, for e = exp(z t): the expressions of prod5,
// which builds its rows from this, so a kernel that reads one row can form
// just that row with the same doubles.
inline void prod5_row(int i, double s[4], double t, double z, double nu, double E, double e) {
  const double nu1 = nu + 1;
  const double kappa = nu * 4 - 3;
  const double nu2 = nu + nu;
  const double tz = t * z;
  const double r = (z * t) / kappa;
  const double et = E * t;
  const double nk = nu1 * kappa;
  switch (i) {
    case 1:
      s[0] = (1 - r) * e;
      s[1] = (r + 1) / e;
      s[2] = -(r) * e;
      s[3] = -(r) / e;
      break;
    case 2:
      s[0] = r * e;
      s[1] = r / e;
      s[2] = (r + 1) * e;
      s[3] = (1 - r) / e;
      break;
    case 3:
      s[0] = -(et * (nu2 - tz - 1) / nk * e);
      s[1] = -(et * (nu2 + tz - 1) / (nk * e));
      s[2] = et * (nu2 + tz - 2) / nk * e;
      s[3] = -(et * (nu2 - tz - 2) / (nk * e));
      break;
    default:
      s[0] = et * (nu2 - tz - 2) / nk * e;
      s[1] = -(et * (nu2 + tz - 2) / (nk * e));
      s[2] = -(et * (nu2 + tz - 1) / nk * e);
      s[3] = -(et * (nu2 - tz - 1) / (nk * e));
      break;
  }
}
// exp(-t h) S(h)^-1 of a layer of thickness h.
void prod6(mat4& V, double t, double h, double nu, double E);
// Half-space matrix H = Js S(0), Js subtracting s times row 4 from row 1
// (s: the compliance slp of the interface at its top).
void prod7(mat4& H, double t, double nu, double E, double s);
// exp(-t h) Js S(0) S(h)^-1: bottom of a layer to just above its top
// interface of compliance s.
void prod8(mat4& P, double t, double h, double nu, double E, double s);
// A = A B. Each element sums B(k, j) * A(i, k) from 0 over increasing k into
// a temporary, so B may be A itself.
void naiseki(mat4& A, const mat4& B);

// All transfer matrices into pr2, the half-space matrix H, tpr2(j) for every
// j <= nlays - 3 (what fix2 needs for a point in layer j), and the half-space
// coefficients u1 (B) and u2 (D) that give surface stress Sz = q and Trz = 0.
// Nothing here depends on the point's layer k.la.
void matrix2(const model::dyn_array& m, kernel_state& k, double t, double& u1,
             double& u2, double q, mat4& H);
// a2(la) .. d2(la) from the half-space coefficients, in the layer's own depth.
void fix2(const model::dyn_array& m, kernel_state& k, double t, double u1,
          double u2, const mat4& H);

// A, B, C, D of one layer (a2(la) .. d2(la)).
struct layer_coefficients {
  double a, b, c, d;
};

// The layer solution at one t for surface stress q: matrix2 then fix2; the
// coefficients of layer la, also left in a2(la) .. d2(la).
layer_coefficients solve_layers(const model::dyn_array& m, kernel_state& k,
                                double t, double q);

}  // namespace response
