#include "response/load_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kernel_fixtures.h"
#include "numeric/intde.h"

namespace {

using fixtures::count_response;
using fixtures::place;
using fixtures::profile;
using response::kernel_state;

// Two layers, the lower interface slipping (rate 0.3), over a half-space.
model::dyn_array pavement(int nol = 3) {
  return profile({{3000, 0.35, 0.15, 0}, {300, 0.4, 0.30, 0.3}, {50, 0.45, 0, 0}}, nol);
}

model::vec1<double> respond(const model::dyn_array& m, kernel_state& k) {
  model::vec1<double> resp;
  response::load_response(m, k, resp);
  return resp;
}

void expect_relative(double got, double want, double tolerance) {
  EXPECT_NEAR(got, want, tolerance * std::fabs(want)) << "want " << want;
}

TEST(load_response, pavement_example) {
  // Radius 0.15 m, 0.7 MPa; the point 0.30 m deep (layer 2), 0.20 m off axis.
  const model::dyn_array m = pavement();
  kernel_state k(m);
  place(k, 0.15, 0.7, 0.15, 0.20, 0.30 - m.thick(1), 2);
  const model::vec1<double> resp = respond(m, k);
  ASSERT_EQ(resp.size(), 10);
  EXPECT_EQ(k.slp(1), 0);
  EXPECT_EQ(k.slp(2), 0);
  expect_relative(k.slp(3), 0.0144286, 1e-5);

  constexpr double want[11] = {0,        2.98066e-5, 0, 5.36333e-4, 2.51128e-2, 3.59833e-2,
                               -4.69294e-2, 0,       -3.51482e-2, 0, 9.44448e-6};
  for (int i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    if (want[i] == 0) {
      EXPECT_EQ(resp(i), 0);
    } else {
      expect_relative(resp(i), want[i], 1e-5);
    }
  }
  EXPECT_EQ(k.ncase2, 7);
}

TEST(load_response, half_space_axis_matches_closed_forms) {
  // Uniform load on a single half-space, on the axis, depth z in radii:
  // sigma_z = -p (1 - z^3 / (1 + z^2)^1.5),
  // u_z / a = (1 + nu) p / E (1 / sqrt(1 + z^2) + (1 - 2 nu)(sqrt(1 + z^2) - z)).
  // Within 0.1 m of the surface the damped integrals are extrapolated
  // linearly in the width 2^-n, which leaves an O(2^-20) relative remainder;
  // deeper down the quadrature alone decides.
  struct axis_case {
    double nu, z;
  };
  constexpr axis_case cases[] = {{0.35, 0.05}, {0.35, 0.1}, {0.35, 0.25}, {0.35, 0.5},
                                 {0.35, 1.0},  {0.35, 2.0}, {0.35, 5.0},  {0.5, 0.25},
                                 {0.5, 1.0},   {0.5, 5.0}};
  const double a = 0.15, p = 0.7, E = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "nu " << c.nu << " z " << c.z);
    const model::dyn_array m = profile({{E, c.nu, 0, 0}});
    kernel_state k(m);
    place(k, a, p, a, 0.0, c.z * a, 1);
    const model::vec1<double> resp = respond(m, k);
    const double s = std::sqrt(1 + c.z * c.z);
    const double sigma_z = -p * (1 - c.z * c.z * c.z / (s * s * s));
    const double u_z = a * (1 + c.nu) * p / E * (1 / s + (1 - 2 * c.nu) * (s - c.z));
    const double tolerance = response::below_top_zone(k) ? 1e-9 : 3e-5;
    expect_relative(resp(6), sigma_z, tolerance);
    expect_relative(resp(3), u_z, tolerance);
    // Axis: J1(0) = 0 and sigma_r = sigma_theta.
    EXPECT_EQ(resp(1), 0);
    EXPECT_EQ(resp(8), 0);
    EXPECT_NEAR(resp(4), resp(5), 1e-13 * std::fabs(resp(4)));
  }
}

TEST(load_response, half_space_surface_matches_closed_forms) {
  const double a = 0.15, p = 0.7, E = 100, nu = 0.35;
  const model::dyn_array m = profile({{E, nu, 0, 0}});
  kernel_state k(m);

  // Centre of the load.
  place(k, a, p, a, 0.0, 0.0, 1);
  model::vec1<double> resp = respond(m, k);
  expect_relative(resp(6), -p, 1e-8);
  expect_relative(resp(4), -(1 + 2 * nu) * p / 2, 1e-7);
  expect_relative(resp(5), -(1 + 2 * nu) * p / 2, 1e-7);
  expect_relative(resp(3), 2 * (1 - nu * nu) * p * a / E, 1e-5);

  // Outside the load: sigma_r = -sigma_theta = (1 - 2 nu) p a^2 / (2 r^2),
  // sigma_z = 0. The tail of these integrals does not change sign; it has to
  // be smoothed until its magnitude is negligible.
  for (double r : {0.3, 0.5, 1.0}) {
    SCOPED_TRACE(r);
    place(k, a, p, a, r, 0.0, 1);
    resp = respond(m, k);
    const double sigma_r = (1 - 2 * nu) * p * a * a / (2 * r * r);
    expect_relative(resp(4), sigma_r, 1e-7);
    expect_relative(resp(5), -sigma_r, 1e-7);
    EXPECT_NEAR(resp(6), 0, 1e-8 * p);
  }
}

TEST(load_response, off_axis_responses_are_elastically_consistent) {
  // sigma_r + sigma_theta + sigma_z = E / (1 - 2 nu) * volumetric strain and
  // eps_theta = u_r / r, with E and nu of the point's layer.
  struct point_case {
    double r, zz;
    int la;
  };
  constexpr point_case points[] = {{0.2, 0.15, 2}, {0.1, 0.12, 1}, {0.3, 0.02, 1}, {0.25, 0.05, 2},
                                   {0.2, 0.29, 2}, {0.4, 0.5, 3},  {0.05, 1.0, 3}, {0.2, 0.0, 3}};
  for (int nol : {3, 2, 1}) {
    const model::dyn_array m = pavement(nol);
    kernel_state k(m);
    for (const auto& c : points) {
      SCOPED_TRACE(testing::Message() << "nol " << nol << " r " << c.r << " zz " << c.zz
                                      << " la " << c.la);
      place(k, 0.15, 0.7, 0.15, c.r, c.zz, c.la);
      const model::vec1<double> resp = respond(m, k);
      const double E = m.ee(c.la), nu = m.aanu(c.la);
      expect_relative(resp(4) + resp(5) + resp(6), E / (1 - 2 * nu) * resp(10), 1e-7);
      expect_relative((resp(5) - nu * (resp(4) + resp(6))) / E, resp(1) / c.r, 1e-7);
      EXPECT_EQ(resp(2), 0);
      EXPECT_EQ(resp(7), 0);
      EXPECT_EQ(resp(9), 0);
    }
  }
}

TEST(load_response, near_top_switch_follows_the_depth_test) {
  // Depths below the layer top as the input reader forms them, by
  // subtracting the layers above: exactly 0.1 m takes two damped quadratures
  // per integral and extrapolates; the next representable depth above it
  // (here from 0.55 - 0.15 - 0.3) takes one.
  const model::dyn_array at_edge = profile({{3000, 0.35, 0.05, 0}, {300, 0.4, 0.1, 0.3}, {50, 0.45, 0, 0}});
  const double zz_edge = 0.25 - at_edge.thick(1) - at_edge.thick(2);
  ASSERT_EQ(zz_edge, 0.1);
  kernel_state k(at_edge);
  place(k, 0.15, 0.7, 0.15, 0.2, zz_edge, 3);
  const fixtures::counted_response damped = count_response(at_edge, k);
  EXPECT_EQ(damped.quadratures, 14);
  EXPECT_EQ(k.npolint, 10);

  // sigma_z by hand: V10 + (V10 - V9).
  double v[2], error;
  for (int n = 9; n <= 10; ++n) {
    k.ncase2 = 3;
    k.npolint = n;
    numeric::intdeo([&](double t) { return response::f21(at_edge, k, t); }, 0.0, 1.0,
                    k.de_table, v[n - 9], error);
  }
  EXPECT_EQ(damped.resp(6), v[1] + (v[1] - v[0]));

  const model::dyn_array beyond = pavement();
  const double zz_beyond = 0.55 - beyond.thick(1) - beyond.thick(2);
  ASSERT_GT(zz_beyond, 0.1);
  kernel_state d(beyond);
  place(d, 0.15, 0.7, 0.15, 0.2, zz_beyond, 3);
  ASSERT_TRUE(response::below_top_zone(d));
  EXPECT_EQ(count_response(beyond, d).quadratures, 7);

  // Both sides of the switch describe nearly the same point.
  kernel_state e(at_edge);
  place(e, 0.15, 0.7, 0.15, 0.2, std::nextafter(zz_edge, 1.0), 3);
  ASSERT_TRUE(response::below_top_zone(e));
  const model::vec1<double> plain = respond(at_edge, e);
  for (int i : {1, 3, 4, 5, 6, 8, 10}) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(plain(i), damped.resp(i), 1e-4 * std::fabs(plain(i)));
  }
}

TEST(load_response, interface_compliances) {
  // A half-space alone has only the top entry.
  const model::dyn_array one = profile({{50, 0.45, 0, 0}});
  kernel_state k1(one);
  k1.slp(1) = 99;
  place(k1, 0.15, 0.7, 0.15, 0.2, 0.3, 1);
  respond(one, k1);
  EXPECT_EQ(k1.slp(1), 0);

  // Bonded interfaces have none; compliances scale with maxrad / cr.
  const model::dyn_array m = pavement();
  kernel_state k(m);
  place(k, 0.10, 0.7, 0.15, 0.2, 0.1, 2);
  response::interface_compliances(m, k);
  EXPECT_EQ(k.slp(2), 0);
  expect_relative(k.slp(3), 0.0144286 * 1.5, 1e-5);
}

TEST(load_response, deep_points_and_extreme_layers_stay_finite) {
  struct extreme_case {
    const char* what;
    model::dyn_array m;
    double r, zz;
    int la;
  };
  const extreme_case cases[] = {
      {"10 m into the half-space", pavement(), 0.0, 10.0 - 0.45, 3},
      {"30 m off axis, deep", pavement(), 30.0, 2.0, 3},
      {"inside a 10 mm layer",
       profile({{3000, 0.35, 0.01, 0}, {1200, 0.35, 0.01, 0.2}, {300, 0.4, 0.3, 0}, {50, 0.45, 0, 0}}), 0.1,
       0.005, 2},
      {"bottom of a 1 m layer", profile({{3000, 0.35, 1.0, 0}, {50, 0.45, 0, 0}}), 0.2, 0.999, 1},
      {"below a 1 m layer", profile({{3000, 0.35, 1.0, 0.5}, {50, 0.45, 0, 0}}), 0.0, 0.3, 2},
      {"below many thin layers",
       profile({{3000, 0.35, 0.02, 0.1}, {2000, 0.35, 0.02, 0.1}, {1000, 0.35, 0.02, 0.1},
                {500, 0.4, 0.02, 0.1}, {250, 0.4, 0.02, 0.1}, {50, 0.45, 0, 0}}),
       0.15, 0.2, 6},
  };
  const double p = 0.7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kernel_state k(c.m);
    place(k, 0.15, p, 0.15, c.r, c.zz, c.la);
    const model::vec1<double> resp = respond(c.m, k);
    for (int i = 1; i <= 10; ++i) EXPECT_TRUE(std::isfinite(resp(i))) << i;
    EXPECT_LE(resp(6), 1e-9);  // compression under a downward load
    EXPECT_GE(resp(6), -p * (1 + 1e-6));
  }
}

TEST(load_response, counted_evaluations_leave_results_unchanged) {
  // Also records the cost of one call, in integrand evaluations.
  struct cost_case {
    const char* what;
    double r, zz;
    int la;
  };
  constexpr cost_case cases[] = {
      {"pavement_example", 0.20, 0.15, 2},
      {"surface_axis", 0.0, 0.0, 1},
      {"surface_load_edge", 0.15, 0.0, 1},
  };
  const model::dyn_array m = pavement();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kernel_state k(m);
    place(k, 0.15, 0.7, 0.15, c.r, c.zz, c.la);
    const fixtures::counted_response counted = count_response(m, k);
    const model::vec1<double> plain = respond(m, k);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(counted.resp(i), plain(i)) << i;
    EXPECT_EQ(counted.quadratures, response::below_top_zone(k) ? 7 : 14);
    testing::Test::RecordProperty(std::string("evaluations_") + c.what,
                                  std::to_string(counted.evaluations));
  }
}

}  // namespace
