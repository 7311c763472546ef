/*
 * Tests f21, the integrand at one transform parameter t, for the kernel chosen by ncase2. A test
 * fills the kernel_state with place and interface_compliances, sets the selector and calls f21
 * directly, or lets load_response_with call it at its own nodes. The cases cover the axis,
 * selectors out of range, the damping near a layer's top, layer solutions that are NaN or
 * infinite, and the small-t limit of the load shapes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kernel_fixtures.h"
#include "response/layer.h"
#include "response/load_response.h"

namespace {

using fixtures::place;
using fixtures::profile;
using response::f21;
using response::kernel_state;

// Two layers, the lower interface slipping, over a half-space.
model::dyn_array pavement(int nol = 3) {
  return profile({{3000, 0.35, 0.15, 0}, {300, 0.4, 0.30, 0.3}, {50, 0.45, 0, 0}}, nol);
}

// At r = 0 the first-order Bessel function vanishes, so kernels 1 and 4 must be exactly 0. Radial
// and hoop directions cannot be told apart on the axis, so kernels 5 and 6 agree to round-off.
TEST(f21, axis_kills_the_first_order_kernels) {
  const model::dyn_array m = pavement();
  kernel_state k(m);
  place(k, 0.15, 0.7, 0.15, 0.0, 0.2, 2);
  response::interface_compliances(m, k);
  for (double t : {0.3, 2.0, 9.0}) {
    SCOPED_TRACE(t);
    k.ncase2 = 1;
    EXPECT_EQ(f21(m, k, t), 0);
    k.ncase2 = 4;
    EXPECT_EQ(f21(m, k, t), 0);
    k.ncase2 = 5;
    const double radial = f21(m, k, t);
    k.ncase2 = 6;
    const double hoop = f21(m, k, t);
    EXPECT_NE(radial, 0);
    EXPECT_NEAR(radial, hoop, 1e-14 * std::fabs(radial));
  }
}

TEST(f21, unknown_selector_is_radial_displacement) {
  const model::dyn_array m = pavement();
  kernel_state k(m);
  place(k, 0.15, 0.7, 0.15, 0.2, 0.15, 2);
  response::interface_compliances(m, k);
  k.ncase2 = 1;
  const double ur = f21(m, k, 1.1);
  EXPECT_NE(ur, 0);
  // Values on both sides of the range 1 to 7 must take the same path as 1, hence the exact
  // comparison.
  for (int kase : {0, 8, -3}) {
    k.ncase2 = kase;
    EXPECT_EQ(f21(m, k, 1.1), ur) << kase;
  }
}

TEST(f21, damping_applies_up_to_and_including_the_top_zone) {
  // zz comes from layer-by-layer subtraction: 0.25 - 0.05 - 0.1 is exactly
  // 0.1, 0.55 - 0.15 - 0.3 lands just above it.
  const model::dyn_array at_edge = profile({{3000, 0.35, 0.05, 0}, {300, 0.4, 0.1, 0.3}, {50, 0.45, 0, 0}});
  const model::dyn_array beyond = pavement();
  const double zz_edge = 0.25 - at_edge.thick(1) - at_edge.thick(2);
  const double zz_beyond = 0.55 - beyond.thick(1) - beyond.thick(2);
  // The test depends on how these subtractions round, so both depths are asserted before use. The
  // zone's limit counts as inside it.
  ASSERT_EQ(zz_edge, 0.1);
  ASSERT_GT(zz_beyond, 0.1);

  const double t = 20;
  kernel_state k(at_edge);
  place(k, 0.15, 0.7, 0.15, 0.2, zz_edge, 3);
  ASSERT_FALSE(response::below_top_zone(k));
  response::interface_compliances(at_edge, k);
  k.ncase2 = 3;
  k.npolint = 9;
  const double v9 = f21(at_edge, k, t);
  k.npolint = 10;
  const double v10 = f21(at_edge, k, t);
  // The undamped kernel cancels in the quotient, leaving the factor exp(-t^2 / 2^npolint). With t
  // = 20 that is exp(-400/512) / exp(-400/1024) = exp(-0.390625), about 0.677.
  EXPECT_NEAR(v9 / v10, std::exp(-(t * t) / 512) / std::exp(-(t * t) / 1024), 1e-12);

  kernel_state d(beyond);
  place(d, 0.15, 0.7, 0.15, 0.2, zz_beyond, 3);
  ASSERT_TRUE(response::below_top_zone(d));
  response::interface_compliances(beyond, d);
  d.ncase2 = 3;
  d.npolint = 9;
  const double w9 = f21(beyond, d, t);
  d.npolint = 10;
  // Below the top zone npolint must have no effect at all, so the two values are identical.
  EXPECT_EQ(f21(beyond, d, t), w9);
}

TEST(f21, overflowing_layer_solution_counts_as_zero) {
  // 2 t h beyond the range of exp: the transfer quotients become NaN.
  const model::dyn_array m = profile({{3000, 0.35, 1.0, 0}, {50, 0.45, 0, 0}});
  kernel_state k(m);
  place(k, 0.15, 0.7, 0.15, 0.1, 0.5, 1);
  response::interface_compliances(m, k);
  // In load radii h = 1.0 / 0.15 = 6.67, and 2 * 6.67 * 60 = 800 exceeds the limit of about 709
  // for exp in double.
  const double t = 60;  // (h + h) t = 800
  const response::layer_coefficients c = response::solve_layers(m, k, t, -0.7);
  ASSERT_TRUE(std::isnan(c.a) || std::isnan(c.b) || std::isnan(c.c) || std::isnan(c.d));
  for (int kase = 1; kase <= 7; ++kase) {
    k.ncase2 = kase;
    const double v = f21(m, k, t);
    EXPECT_EQ(v, 0) << kase;
    // Negative zero compares equal to 0, so the sign is checked separately.
    EXPECT_FALSE(std::signbit(v)) << kase;
  }
}

TEST(f21, vanishing_determinant_counts_as_zero) {
  // Four slipping interfaces: at some nodes the surface determinant rounds
  // to 0 and the half-space coefficients become infinite.
  const model::dyn_array m = profile({{3000, 0.35, 0.1, 0.5}, {1500, 0.35, 0.2, 0.5},
                                      {500, 0.4, 0.3, 0.5}, {200, 0.4, 0.4, 0.5}, {50, 0.45, 0, 0}});
  kernel_state k(m);
  place(k, 0.15, 0.7, 0.15, 0.3, 0.5, 5);
  model::vec1<double> resp;
  long infinite_nodes = 0;
  // The lambda stands in for the integrand, so f21 is checked at the very nodes the integration
  // visits.
  response::load_response_with(m, k, resp, [&](double t) {
    const double v = f21(m, k, t);
    // The extra solve works on a copy, so the check cannot disturb the state the running
    // integration uses.
    kernel_state probe = k;
    const response::layer_coefficients c = response::solve_layers(m, probe, t, -(k.dp * k.ar));
    if (std::isinf(c.b) || std::isinf(c.d)) {
      ++infinite_nodes;
      EXPECT_EQ(v, 0) << "t = " << t;
    }
    return v;
  });
  // Without an infinite node the check inside the lambda would never have run and the test would
  // prove nothing.
  EXPECT_GT(infinite_nodes, 0);
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(std::isfinite(resp(i))) << i;
}

TEST(f21, load_shapes_share_the_mean_pressure) {
  // For small t the transforms of all three shapes approach that of the
  // total force p a^2 / 2 (times -t): q L -> -p t / 2.
  const double t = 1e-4;
  for (int nol : {1, 2, 3}) {
    SCOPED_TRACE(nol);
    const model::dyn_array m = profile({{100, 0.3, 0, 0}}, nol);
    kernel_state k(m);
    place(k, 0.15, 0.7, 0.15, 0.0, 0.3, 1);
    response::interface_compliances(m, k);
    // Kernel 2 does not vanish on the axis, unlike 1 and 4, so it can be used in a quotient at r =
    // 0.
    k.ncase2 = 2;
    const model::dyn_array ref_m = profile({{100, 0.3, 0, 0}}, 3);
    kernel_state ref(ref_m);
    place(ref, 0.15, 0.7, 0.15, 0.0, 0.3, 1);
    response::interface_compliances(ref_m, ref);
    ref.ncase2 = 2;
    // Material and geometry are the same in both states, so the quotient compares the load
    // transforms alone. For nol = 3 the reference is compared with itself.
    EXPECT_NEAR(f21(m, k, t) / f21(ref_m, ref, t), 1, 1e-6);
  }
}

}  // namespace
