/*
 * Checks the closed-form displacements and stresses of a half-space under three load shapes,
 * picked by nol (3 uniform, 2 parabolic, 1 rigid plate). Below the surface they are compared with
 * the response from the layer kernel. On the surface they are compared with known centre
 * deflections, the contact pressure and Hooke's law, and then with the interior forms just
 * beneath. The functions under test take lengths in load radii, so the fixtures' metres are
 * divided by a on the way in, and as_response multiplies displacements by a on the way out. The
 * last two tests check the elliptic integrals and the surface deflection integral on their own.
 */
#include "precise/halfspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "precise_fixtures.h"
#include "response/kernel_state.h"
#include "response/load_response.h"

namespace {

using fixtures::family_error;
using fixtures::place;
using fixtures::profile;

constexpr double pi = std::numbers::pi;

// The closed forms as a response vector, displacements scaled by a (m).
model::vec1<double> as_response(const precise::halfspace_values& h, double a) {
  // Only displacements carry a length; stresses and the volume strain ev are the same in either
  // unit. Slots 2, 7 and 9 are not written here.
  model::vec1<double> v(10);
  v(1) = h.ur * a;
  v(3) = h.uz * a;
  v(4) = h.sr;
  v(5) = h.st;
  v(6) = h.sz;
  v(8) = h.trz;
  v(10) = h.ev;
  return v;
}

struct point_case {
  int nol;
  double r, z;  // m, load radius 0.15 m: every depth is below the damped zone
};
// The same five positions for each load shape: on the axis, inside the load, at its edge (r =
// 0.15), and twice outside. The shallowest, 0.12 m, is 0.8 load radii deep.
constexpr point_case deep_points[] = {
    {3, 0.0, 0.12},  {3, 0.06, 0.2},  {3, 0.15, 0.12}, {3, 0.25, 0.6},  {3, 0.6, 0.2},
    {2, 0.0, 0.12},  {2, 0.06, 0.2},  {2, 0.15, 0.12}, {2, 0.25, 0.6},  {2, 0.6, 0.2},
    {1, 0.0, 0.12},  {1, 0.06, 0.2},  {1, 0.15, 0.12}, {1, 0.25, 0.6},  {1, 0.6, 0.2},
};

TEST(halfspace, closed_forms_match_the_kernel_at_ordinary_depths) {
  constexpr double a = 0.15, p = 0.7, E = 300, nu = 0.35;
  for (const point_case& c : deep_points) {
    SCOPED_TRACE(testing::Message() << "nol " << c.nol << " r " << c.r << " z " << c.z);
    const model::dyn_array m = profile({{E, nu, 0, 0}}, c.nol);
    response::kernel_state k(m);
    place(k, a, p, a, c.r, c.z, 1);
    model::vec1<double> want;
    response::load_response(m, k, want);
    long long angles = 0;
    // 0.001 / a is 1 mm in load radii, about 0.0067 here.
    const precise::halfspace_values h =
        precise::halfspace(c.nol, p, E, nu, c.r / a, c.z / a, 0.001 / a, angles);
    EXPECT_LE(family_error(as_response(h, a), want), 1e-10);
  }
}

TEST(halfspace, centre_deflections) {
  // u_z(0) a: uniform 2 p a (1 - nu^2) / E, parabolic 8 p a (1 - nu^2) / (3 E),
  // rigid pi p a (1 - nu^2) / (2 E).
  constexpr double p = 0.7, E = 300, nu = 0.35;
  // Entry 0 is padding so that nol indexes the table directly. For nol 3 the value is 1.4 * 0.8775
  // / 300 = 0.004095, with a = 1.
  constexpr double want[4] = {0, pi * p * (1 - nu * nu) / (2 * E),
                              8 * p * (1 - nu * nu) / (3 * E), 2 * p * (1 - nu * nu) / E};
  for (int nol = 1; nol <= 3; ++nol) {
    SCOPED_TRACE(nol);
    const precise::halfspace_values h = precise::halfspace_surface(nol, p, E, nu, 0, 0.01);
    EXPECT_NEAR(h.uz, want[nol], 1e-15 * want[nol]);
    EXPECT_EQ(h.ur, 0);
  }
}

TEST(halfspace, surface_carries_the_contact_pressure) {
  constexpr double p = 0.7;
  struct pressure_case {
    int nol;
    double r, sz;
  };
  // Inside the load the pressure is p for nol 3, 2 p (1 - r^2) for nol 2 and p / (2 sqrt(1 - r^2))
  // for nol 1: at r = 0.6 the root is 0.8, which gives p / 1.6. The last form is infinite at r =
  // 1, hence the inset.
  const pressure_case cases[] = {
      {3, 0.0, -p},  {3, 0.99, -p},  {3, 1.0, -p / 2}, {3, 1.01, 0},
      {2, 0.0, -2 * p}, {2, 0.5, -1.5 * p}, {2, 1.0, 0}, {2, 2.0, 0},
      {1, 0.0, -p / 2}, {1, 0.6, -p / 1.6}, {1, 1.5, 0},
      // A rigid plate's edge is taken 1 mm inside (here 0.01 radii).
      {1, 1.0, -p / (2 * std::sqrt(1 - 0.99 * 0.99))},
  };
  for (const pressure_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "nol " << c.nol << " r " << c.r);
    const precise::halfspace_values h = precise::halfspace_surface(c.nol, p, 300, 0.35, c.r, 0.01);
    EXPECT_NEAR(h.sz, c.sz, 1e-15);
    EXPECT_EQ(h.trz, 0);
    // Hooke's law: sigma_r + sigma_theta + sigma_z = E / (1 - 2 nu) ev.
    EXPECT_NEAR(h.sr + h.st + h.sz, 300 / (1 - 0.7) * h.ev, 1e-14);
  }
}

TEST(halfspace, surface_is_the_limit_of_the_interior) {
  // Away from the load edge the interior forms at depth 1e-7 radii agree with
  // the surface forms to about that depth.
  constexpr double p = 1, E = 1000, nu = 0.35;
  for (int nol = 1; nol <= 3; ++nol) {
    // The radii keep clear of r = 1, where the uniform pressure jumps and the rigid plate's is
    // unbounded, so no common limit could be expected there.
    for (double r : {0.0, 0.4, 0.8, 1.3, 3.0}) {
      SCOPED_TRACE(testing::Message() << "nol " << nol << " r " << r);
      long long angles = 0;
      const model::vec1<double> in =
          as_response(precise::halfspace_interior(nol, p, E, nu, r, 1e-7, angles), 1);
      const model::vec1<double> on =
          as_response(precise::halfspace_surface(nol, p, E, nu, r, 0.01), 1);
      // Outside the load sz is 0 and sr = -st, so ev vanishes on the surface and gives no scale
      // for a relative error. Hooke's law turns the larger horizontal stress into a strain of
      // suitable size, a factor of 0.3 / 1000 here.
      const double stress = std::fmax(std::fabs(on(4)), std::fabs(on(5)));
      EXPECT_LE(family_error(in, on, stress * (1 - 2 * nu) / E), 1e-5);
      // Bounds the work as well as the error: the count starts from zero for each point.
      EXPECT_LE(angles, 2000);
    }
  }
}

TEST(halfspace, interior_depths_below_the_surface_threshold_are_surface_points) {
  long long angles = 0;
  const precise::halfspace_values h = precise::halfspace(3, 1, 1000, 0.35, 0.5, 1e-10, 0.01, angles);
  // A count still at zero shows that the surface form was used; sz is then exactly -p.
  EXPECT_EQ(angles, 0);
  EXPECT_EQ(h.sz, -1);
}

TEST(elliptic_ke, known_values) {
  struct ke_case {
    double m, K, E;
  };
  // m is the parameter k^2, not the modulus k. K grows without bound as m nears 1 while E tends to
  // 1, so 0.999 tests the steep end.
  constexpr ke_case cases[] = {{0, pi / 2, pi / 2},
                               {0.5, 1.8540746773013719, 1.3506438810476755},
                               {0.9, 2.5780921133481733, 1.1047747327040733},
                               {0.999, 4.8411325605502966, 1.0021707908344452}};
  for (const ke_case& c : cases) {
    SCOPED_TRACE(c.m);
    double K, E;
    precise::elliptic_ke(c.m, K, E);
    EXPECT_NEAR(K, c.K, 4e-16 * c.K);
    EXPECT_NEAR(E, c.E, 1e-14 * c.E);
  }
}

TEST(surface_deflection_integral, series_and_elliptic_forms_meet_at_two_radii) {
  for (int nol : {2, 3}) {
    SCOPED_TRACE(nol);
    const double series = precise::surface_deflection_integral(nol, 1, 2.0);
    // The nearest double below 2 puts the two calls on either side of the switch, while the
    // integral itself changes by far less than the tolerance.
    const double below = precise::surface_deflection_integral(nol, 1, std::nextafter(2.0, 0.0));
    EXPECT_NEAR(below, series, 1e-15);
    // Far away every load acts as its resultant: D = p a / (2 r).
    EXPECT_NEAR(precise::surface_deflection_integral(nol, 1, 1e3), 1 / 2e3, 1e-6 / 2e3);
  }
  // The rigid plate has the single form asin(1 / r) / 2, here pi / 12, so it has no switch to
  // test.
  EXPECT_NEAR(precise::surface_deflection_integral(1, 1, 2.0), std::asin(0.5) / 2, 1e-16);
}

}  // namespace
