/*
 * Checks precise::prod8_ef and precise::prod6_ef against response::prod8 and response::prod6,
 * entry by entry, at parameters where the latter are finite. A last case goes to an exponent where
 * prod8 gives NaN, and there the precise pair must still return finite entries.
 */
#include "precise/transfer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "response/layer.h"

namespace {

using response::mat4;

// Largest magnitude in the matrix, the scale for the tolerances below: small entries are held to
// the round-off of the biggest one, not to their own relative accuracy.
double largest(const mat4& a) {
  double m = 0;
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 4; ++c) m = std::fmax(m, std::fabs(a(r, c)));
  }
  return m;
}

struct layer_case {
  double t, h, nu, E, s;
};
// 2 t h is 0.08, 2.7, 28 and 24 in turn, far below the 709 or so where exp overflows, so the
// reference matrices stay finite.
constexpr layer_case cases[] = {
    {0.05, 0.8, 0.35, 3000, 0}, {0.9, 1.5, 0.4, 800, 0.02}, {7.0, 2.0, 0.45, 200, 0.05},
    {40.0, 0.3, 0.5, 50, 0.4},
};

TEST(prod8_ef, equals_the_scaled_transfer_matrix_where_that_is_finite) {
  for (const layer_case& c : cases) {
    SCOPED_TRACE(c.t);
    mat4 a, b;
    response::prod8(a, c.t, c.h, c.nu, c.E, c.s);
    precise::prod8_ef(b, c.t, c.h, c.nu, c.E, c.s);
    const double scale = largest(a);
    for (int r = 1; r <= 4; ++r) {
      for (int col = 1; col <= 4; ++col) EXPECT_NEAR(b(r, col), a(r, col), 1e-13 * scale);
    }
  }
}

TEST(prod6_ef, equals_the_scaled_inverse_where_that_is_finite) {
  for (const layer_case& c : cases) {
    SCOPED_TRACE(c.t);
    mat4 a, b;
    response::prod6(a, c.t, c.h, c.nu, c.E);
    precise::prod6_ef(b, c.t, c.h, c.nu, c.E);
    const double scale = largest(a);
    for (int r = 1; r <= 4; ++r) {
      for (int col = 1; col <= 4; ++col) EXPECT_NEAR(b(r, col), a(r, col), 1e-13 * scale);
    }
  }
}

TEST(prod8_ef, stays_finite_beyond_the_overflow_of_exp_2th) {
  // 2 t h = 2000: exp(2 t h) is infinite and the scaled matrix is NaN.
  mat4 a, b, v;
  response::prod8(a, 1000, 1.0, 0.35, 3000, 0.01);
  precise::prod8_ef(b, 1000, 1.0, 0.35, 3000, 0.01);
  precise::prod6_ef(v, 1000, 1.0, 0.35, 3000);
  EXPECT_TRUE(std::isnan(a(1, 1)));
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 4; ++c) {
      EXPECT_TRUE(std::isfinite(b(r, c)));
      EXPECT_TRUE(std::isfinite(v(r, c)));
    }
  }
  // The growing coefficients are damped by e_f; the decaying ones are not.
  EXPECT_EQ(v(1, 1), 0);
  // With t h = 1000 even exp(-t h) underflows to exactly 0, which is why the damped entry can be
  // compared with equality while this one must survive.
  EXPECT_NE(v(2, 1), 0);
}

}  // namespace
