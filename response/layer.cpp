/*
 * Finds the coefficients A, B, C, D of one layer at one transform parameter from the stress
 * applied at the surface. matrix2 fills k.pr2 and k.tpr2, chains the layer matrices onto the
 * half-space matrix and solves the two surface conditions for the two half-space unknowns; fix2
 * then reads the stored products to carry those unknowns up into layer k.la. Both must see the
 * same t, model and workspace, with fix2 second, and k.cr and k.slp must be set beforehand.
 */
#include "response/layer.h"

#include <cmath>

namespace response {

namespace {

mat4 get(const model::arr3<double>& a, int j) {
  mat4 r;
  for (int row = 1; row <= 4; ++row) {
    for (int col = 1; col <= 4; ++col) r(row, col) = a(j, row, col);
  }
  return r;
}

void put(model::arr3<double>& a, int j, const mat4& r) {
  for (int row = 1; row <= 4; ++row) {
    for (int col = 1; col <= 4; ++col) a(j, row, col) = r(row, col);
  }
}

mat4 identity() {
  mat4 r;
  for (int i = 1; i <= 4; ++i) r(i, i) = 1;
  return r;
}

}  // namespace

void prod5(mat4& S, double t, double z, double nu, double E) {
  const double e = std::exp(z * t);
  for (int i = 1; i <= 4; ++i) prod5_row(i, S.e[i - 1], t, z, nu, E, e);
}

// Inverting S(h) gives rows A and C a factor exp(-t h) and rows B and D exp(t h). The common scale
// exp(-t h) turns these into 1 / phi and 1, so only rows 1 and 3 divide by phi. t and E are
// divisors and must not be zero.
void prod6(mat4& V, double t, double h, double nu, double E) {
  const double nu1 = nu + 1;
  const double q4 = (nu - 1) * 4;
  const double nu2 = nu + nu;
  const double nu4 = nu * 4;
  const double th = t * h;
  const double phi = std::exp((h + h) * t);

  V(1, 1) = (nu2 + th - 2) / (q4 * phi);
  V(1, 2) = (nu2 + th - 1) / (q4 * phi);
  V(1, 3) = h * nu1 / (E * q4 * phi);
  V(1, 4) = (nu4 + th - 3) * nu1 / (E * q4 * t * phi);

  V(2, 1) = (nu2 - th - 2) / q4;
  V(2, 2) = -((nu2 - th - 1) / q4);
  V(2, 3) = -(h * nu1 / (E * q4));
  V(2, 4) = -((nu4 - th - 3) * nu1 / (t * q4 * E));

  V(3, 1) = (nu2 - th - 1) / (q4 * phi);
  V(3, 2) = (nu2 - th - 2) / (q4 * phi);
  V(3, 3) = (nu4 - th - 3) * nu1 / (E * q4 * t * phi);
  V(3, 4) = -(h * nu1 / (E * q4 * phi));

  V(4, 1) = -((nu2 + th - 1) / q4);
  V(4, 2) = (nu2 + th - 2) / q4;
  V(4, 3) = -((nu4 + th - 3) * nu1 / (E * q4 * t));
  V(4, 4) = h * nu1 / (E * q4);
}

void prod7(mat4& H, double t, double nu, double E, double s) {
  const double d7 = (nu * 4 - 3) * (nu + 1);
  const double a = nu * (-2) + 1;  // 1 - 2 nu
  const double b = 1 - nu;

  // Row 4 first: the slip of row 1 is taken from it.
  H(4, 1) = b * (-2) * t * E / d7;
  H(4, 2) = (b + b) * t * E / d7;
  H(4, 3) = t * a * E / d7;
  H(4, 4) = t * a * E / d7;

  // With s = 0 this is row 1 of S(0), (1, 1, 0, 0), and the radial displacement is continuous
  // across the interface.
  H(1, 1) = 1 - s * H(4, 1);
  H(1, 2) = 1 - s * H(4, 2);
  H(1, 3) = -(s * H(4, 3));
  H(1, 4) = -(s * H(4, 4));

  H(2, 1) = 0;
  H(2, 2) = 0;
  H(2, 3) = 1;
  H(2, 4) = 1;

  H(3, 1) = t * a * E / d7;
  H(3, 2) = t * a * E / d7;
  H(3, 3) = b * (-2) * t * E / d7;
  H(3, 4) = (b + b) * t * E / d7;
}

// For h = 0, phi is 1 and the matrix reduces to the identity plus the slip term: P(1, 1) = (4 nu -
// 4) / q4 = 1. phi overflows once 2 t h passes about 709.8, for example at t h = 355.
void prod8(mat4& P, double t, double h, double nu, double E, double s) {
  const double nu1 = nu + 1;
  const double q4 = (nu - 1) * 4;
  const double nu2 = nu + nu;
  const double nu4 = nu * 4;
  const double nm2 = nu * (-2);
  const double nm4 = nu * (-4);
  const double th = t * h;
  // Quotients of phi-containing terms stay unsimplified: when phi overflows
  // they turn into NaN and the integrand drops the node.
  const double phi = std::exp((h + h) * t);

  P(4, 1) = E * t * (th - 1 + (th + 1) * phi) / (q4 * nu1 * phi);
  P(4, 2) = -(E * (t * t) * h * (phi - 1) / (q4 * nu1 * phi));
  P(4, 3) = (nm2 + th + 1 + (nu2 + th - 1) * phi) / (q4 * phi);
  P(4, 4) = (nu2 + th - 2 + (nu2 - th - 2) * phi) / (q4 * phi);

  P(1, 1) = (nu2 + th - 2 + (nu2 - th - 2) * phi) / (q4 * phi);
  P(1, 2) = -((nm2 - th + 1 + (nu2 - th - 1) * phi) / (q4 * phi));
  P(1, 3) = -(h * nu1 * (phi - 1) / (E * q4 * phi));
  P(1, 4) = -((nm4 - th + 3 + (nu4 - th - 3) * phi) * nu1 / (E * q4 * phi * t));

  P(2, 1) = -((nm2 + th + 1 + (nu2 + th - 1) * phi) / (q4 * phi));
  P(2, 2) = (nu2 - th - 2 + (nu2 + th - 2) * phi) / (q4 * phi);
  P(2, 3) = -((nm4 + th + 3 + (nu4 + th - 3) * phi) * nu1 / (E * q4 * phi * t));
  P(2, 4) = h * nu1 * (phi - 1) / (E * q4 * phi);

  P(3, 1) = E * (t * t) * h * (phi - 1) / (q4 * nu1 * phi);
  P(3, 2) = -(E * t * (th + 1 + (th - 1) * phi) / (q4 * nu1 * phi));
  P(3, 3) = (nu2 - th - 2 + (nu2 + th - 2) * phi) / (q4 * phi);
  P(3, 4) = -((nu2 + th - 1 + (nm2 + th + 1) * phi) / (q4 * phi));

  // Slip of the interface at the top of the layer.
  for (int c = 1; c <= 4; ++c) P(1, c) = P(1, c) - s * P(4, c);
}

void naiseki(mat4& A, const mat4& B) {
  mat4 r;
  for (int i = 1; i <= 4; ++i) {
    for (int j = 1; j <= 4; ++j) {
      double sum = 0;
      for (int k = 1; k <= 4; ++k) sum = sum + B(k, j) * A(i, k);
      r(i, j) = sum;
    }
  }
  // Row i of A is read again for each column j, so storing sums in A any earlier would spoil the
  // later ones.
  A = r;
}

void matrix2(const model::dyn_array& m, kernel_state& k, double t, double& u1,
             double& u2, double q, mat4& H) {
  const int n = m.nlays;
  for (int j = 1; j <= n - 1; ++j) {
    mat4 p;
    prod8(p, t, m.thick(j) / k.cr, m.aanu(j), m.ee(j), k.slp(j));
    put(k.pr2, j, p);
  }
  prod7(H, t, m.aanu(n), m.ee(n), k.slp(n));
  const mat4 x = H;
  // With a single layer the half-space top is the surface, and y stays H.
  mat4 y = H;

  // y = P_1 P_2 ... P_(n-1) H, built from the bottom up; the partial product
  // below every layer is kept, so that fix2 can serve any layer from one
  // solution.
  if (n > 1) {
    int j = n - 1;
    mat4 z = get(k.pr2, j);
    y = z;
    while (j != 1) {
      j = j - 1;
      y = get(k.pr2, j);
      naiseki(y, z);
      z = y;
      // y is now P_j ... P_(n-1), everything between layer j - 1 and the half-space. For n = 5
      // this stores P_3 P_4 in tpr2(2), then P_2 P_3 P_4 in tpr2(1).
      if (j >= 2) put(k.tpr2, j - 1, y);
    }
    naiseki(y, x);
  }

  // Surface conditions on the half-space coefficients (0, u1, 0, u2):
  // Sz = q, Trz = 0.
  const double det = y(3, 2) * y(4, 4) - y(3, 4) * y(4, 2);
  // Cramer's rule on rows 3 and 4 of y. A zero det gives non-finite values here, not an error.
  u1 = q * y(4, 4) / det;
  u2 = -(q * y(4, 2) / det);
}

void fix2(const model::dyn_array& m, kernel_state& k, double t, double u1,
          double u2, const mat4& H) {
  const int n = m.nlays;
  const int la = k.la;

  // exp(-t * depth of the top of layer la) removes the scale factors.
  double f = 1;
  if (la != 1) {
    double dla = 0;
    for (int i = 1; i <= la - 1; ++i) dla = dla + m.thick(i) / k.cr;
    // u1 and u2 are too large by exp(t h) for every finite layer, while the products below cancel
    // only layer la and those beneath it. With h = 1 and 2 above the half-space and la = 2,
    // exp(-t) remains.
    f = std::exp(-(t * dla));
  }

  // The half-space already has u1 and u2 as its own B and D; only the scale is missing.
  if (la == n) {
    k.a2(n) = 0;
    k.b2(n) = u1 * f;
    k.c2(n) = 0;
    k.d2(n) = u2 * f;
    return;
  }

  // q becomes the product of the layers strictly between la and the half-space. matrix2 leaves no
  // tpr2 entry for the two layers just above the half-space, so they take the identity and a
  // single pr2 matrix.
  mat4 q;
  if (n - la == 1) {
    q = identity();
  } else if (n - la == 2) {
    q = get(k.pr2, la + 1);
  } else {
    q = get(k.tpr2, la);
  }
  mat4 v;
  prod6(v, t, m.thick(la) / k.cr, m.aanu(la), m.ee(la));
  // The order matters: H first turns coefficients into a state, q lifts it to the bottom of layer
  // la, and v converts it to that layer's coefficients.
  naiseki(q, H);
  naiseki(v, q);
  const mat4& r = v;
  // Only columns 2 and 4 meet non-zero half-space coefficients.
  k.a2(la) = (r(1, 2) * u1 + r(1, 4) * u2) * f;
  k.b2(la) = (r(2, 2) * u1 + r(2, 4) * u2) * f;
  k.c2(la) = (r(3, 2) * u1 + r(3, 4) * u2) * f;
  k.d2(la) = (r(4, 2) * u1 + r(4, 4) * u2) * f;
}

layer_coefficients solve_layers(const model::dyn_array& m, kernel_state& k,
                                double t, double q) {
  double u1;
  double u2;
  mat4 h;
  matrix2(m, k, t, u1, u2, q, h);
  fix2(m, k, t, u1, u2, h);
  const int la = k.la;
  return {k.a2(la), k.b2(la), k.c2(la), k.d2(la)};
}

}  // namespace response
