/*
 * Checks polynomial extrapolation to zero against hand-computable values, including the signed
 * error estimate and the failure path, and checks the search for the smallest element.
 */
#include "numeric/polint.h"

#include <gtest/gtest.h>

#include <string>


namespace {

TEST(polint, two_points_extrapolate_linearly_to_zero) {
  const double xs[] = {0.5, 0.25};
  const double ys[] = {3.0, 2.0};
  double result = 0, error = 0;
  numeric::polint(xs, ys, 2, 0.0, result, error);
  EXPECT_EQ(result, 1.0);
  // The line through both points has slope 4, giving 3 - 4 * 0.5 = 1. The error is the last
  // correction, from the nearest ordinate 2 down to 1.
  EXPECT_EQ(error, -1.0);
}

TEST(polint, parabola_starts_from_the_nearest_point) {
  const double xs[] = {1, 2, 3};
  const double ys[] = {1, 4, 9};
  double result = 1, error = 0;
  numeric::polint(xs, ys, 3, 0.0, result, error);
  EXPECT_EQ(result, 0.0);
  // From ordinate 1 at x = 1, the line through the first two points gives -2 at zero; the parabola
  // then adds 2, which is the error.
  EXPECT_EQ(error, 2.0);
}

TEST(polint, long_tableau_extrapolates_a_cubic) {
  // More points than the small tableaus the kernel uses.
  double xs[12], ys[12];
  for (int i = 0; i < 12; ++i) {
    xs[i] = 1.0 + i;
    // This is 2x^3 - 3x^2 + x + 5, so the value at zero is 5 and corrections beyond third order
    // are only rounding.
    ys[i] = ((2 * xs[i] - 3) * xs[i] + 1) * xs[i] + 5;
  }
  double result = 0, error = 0;
  numeric::polint(xs, ys, 12, 0.0, result, error);
  EXPECT_NEAR(result, 5.0, 1e-6);
  EXPECT_NEAR(error, 0.0, 1e-6);
}

TEST(polint, single_point_leaves_error_unwritten) {
  const double xs[] = {0.7};
  const double ys[] = {-2.5};
  // A marker value: one point yields no correction, so it must survive the call.
  double result = 0, error = 42;
  numeric::polint(xs, ys, 1, 0.0, result, error);
  EXPECT_EQ(result, -2.5);
  EXPECT_EQ(error, 42);
}

TEST(polint, equal_abscissas_end_the_run) {
  const double xs[] = {0, 0};
  const double ys[] = {1, 2};
  double result = 0, error = 0;
  try {
    numeric::polint(xs, ys, 2, 0.0, result, error);
    ADD_FAILURE() << "no numeric failure";
  } catch (const numeric::numeric_failure& e) {
    EXPECT_STREQ(e.what(), "polint: calculation failure");
  }
}

TEST(iminloc, first_of_equal_smallest) {
  const double v[] = {3, 1, 1, 2};
  // Positions count from 1, and a tie goes to the earlier element.
  EXPECT_EQ(numeric::iminloc(v, 4), 2);
  const double w[] = {-1, 0, -1};
  EXPECT_EQ(numeric::iminloc(w, 3), 1);
  const double one[] = {5};
  EXPECT_EQ(numeric::iminloc(one, 1), 1);
}

}  // namespace
