/*
 * Fills the closed-form matrices that carry a layer's two displacements and two stresses upwards,
 * turn them back into coefficients, and start the solution on a rigid base. stable_layers forms
 * e_f once per layer, builds prod8_ef with it on the way up and hands the same value to prod6_ef
 * on the way down. Nothing is kept between calls. Some entries divide by t, E or nu - 1, so none
 * of these may be zero.
 */
#include "precise/transfer.h"

#include <cmath>

namespace precise {

// At t h = 400 this underflows to 0, where exp(2 t h) would overflow.
double layer_ef(double t, double h) { return std::exp(-((h + h) * t)); }

void prod6_ef(response::mat4& V, double t, double h, double nu, double E) {
  prod6_ef(V, t, h, nu, E, layer_ef(t, h));
}

void prod6_ef(response::mat4& V, double t, double h, double nu, double E, double ef) {
  const double nu1 = nu + 1;
  const double q4 = (nu - 1) * 4;
  const double nu2 = nu + nu;
  const double nu4 = nu * 4;
  const double th = t * h;

  V(1, 1) = (nu2 + th - 2) / q4 * ef;
  V(1, 2) = (nu2 + th - 1) / q4 * ef;
  V(1, 3) = h * nu1 / (E * q4) * ef;
  V(1, 4) = (nu4 + th - 3) * nu1 / (E * q4 * t) * ef;

  V(2, 1) = (nu2 - th - 2) / q4;
  V(2, 2) = -((nu2 - th - 1) / q4);
  V(2, 3) = -(h * nu1 / (E * q4));
  V(2, 4) = -((nu4 - th - 3) * nu1 / (t * q4 * E));

  V(3, 1) = (nu2 - th - 1) / q4 * ef;
  V(3, 2) = (nu2 - th - 2) / q4 * ef;
  V(3, 3) = (nu4 - th - 3) * nu1 / (E * q4 * t) * ef;
  V(3, 4) = -(h * nu1 / (E * q4)) * ef;

  V(4, 1) = -((nu2 + th - 1) / q4);
  V(4, 2) = (nu2 + th - 2) / q4;
  V(4, 3) = -((nu4 + th - 3) * nu1 / (E * q4 * t));
  V(4, 4) = h * nu1 / (E * q4);
}

void prod8_ef(response::mat4& P, double t, double h, double nu, double E, double s) {
  prod8_ef(P, t, h, nu, E, s, layer_ef(t, h));
}

// s must be finite, because the last step subtracts s times the finished row 4 from row 1; for a
// frictionless interface stable_layers passes 0 and calls interface_step afterwards.
void prod8_ef(response::mat4& P, double t, double h, double nu, double E, double s, double ef) {
  const double nu1 = nu + 1;
  const double q4 = (nu - 1) * 4;
  const double nu2 = nu + nu;
  const double nu4 = nu * 4;
  const double nm2 = nu * (-2);
  const double nm4 = nu * (-4);
  const double th = t * h;
  // At t h = 1e-10 a plain 1 - ef would keep only about six digits of 2e-10.
  const double g = -std::expm1(-((h + h) * t));  // 1 - e_f without cancellation

  P(4, 1) = E * t * ((th - 1) * ef + (th + 1)) / (q4 * nu1);
  P(4, 2) = -(E * (t * t) * h * g / (q4 * nu1));
  P(4, 3) = ((nm2 + th + 1) * ef + (nu2 + th - 1)) / q4;
  P(4, 4) = ((nu2 + th - 2) * ef + (nu2 - th - 2)) / q4;

  // With h = 0, ef is 1 and nu = 0.25 gives (-1.5 - 1.5) / -3 = 1: before slip the matrix is then
  // the identity.
  P(1, 1) = ((nu2 + th - 2) * ef + (nu2 - th - 2)) / q4;
  P(1, 2) = -(((nm2 - th + 1) * ef + (nu2 - th - 1)) / q4);
  P(1, 3) = -(h * nu1 * g / (E * q4));
  P(1, 4) = -(((nm4 - th + 3) * ef + (nu4 - th - 3)) * nu1 / (E * q4 * t));

  P(2, 1) = -(((nm2 + th + 1) * ef + (nu2 + th - 1)) / q4);
  P(2, 2) = ((nu2 - th - 2) * ef + (nu2 + th - 2)) / q4;
  P(2, 3) = -(((nm4 + th + 3) * ef + (nu4 + th - 3)) * nu1 / (E * q4 * t));
  P(2, 4) = h * nu1 * g / (E * q4);

  P(3, 1) = E * (t * t) * h * g / (q4 * nu1);
  P(3, 2) = -(E * t * ((th + 1) * ef + (th - 1)) / (q4 * nu1));
  P(3, 3) = ((nu2 - th - 2) * ef + (nu2 + th - 2)) / q4;
  P(3, 4) = -(((nu2 + th - 1) * ef + (nm2 + th + 1)) / q4);

  // Slip of the interface at the top of the layer.
  for (int c = 1; c <= 4; ++c) P(1, c) = P(1, c) - s * P(4, c);
}

void base_coefficients(std::array<double, 8>& K, model::base_kind base, double t, double h,
                       double nu) {
  // For t h = 2 and nu = 0.25, r = 2 / -2 = -1; the smooth base then has a1 = -1, a2 = c1 = 2, c2
  // = -3.
  const double r = (h * t) / (nu * 4 - 3);
  const double ef = std::exp(-((h + h) * t));
  // A and C from the two base conditions on S(h) (A e^th, B e^-th, C e^th, D e^-th).
  double a1, a2, c1, c2;
  if (base == model::base_kind::rigid_smooth) {
    a1 = 1 + (r + r);
    a2 = -(r + r);
    c1 = -(r + r);
    c2 = (r + r) - 1;
  } else {
    // Sums of squares: no cancellation.
    a1 = -((1 + r) * (1 + r) + r * r);
    a2 = (r * r) * 2;
    c1 = (r * r) * 2;
    c2 = -((1 - r) * (1 - r) + r * r);
  }
  // Rows B and D form the identity, so stable_layers can store its two column weights directly as
  // the last layer's B and D.
  K = {a1 * ef, a2 * ef, 1, 0, c1 * ef, c2 * ef, 0, 1};
}

}  // namespace precise
