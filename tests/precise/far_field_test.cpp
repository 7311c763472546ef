// Points far from the load: the half-period sum against a slow reference, a
// one-material stack against the half-space in closed form, and the approach
// of a pavement to the half-space of its last layer.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <tuple>
#include <vector>

#include "far_reference.h"
#include "precise/load_response.h"
#include "precise_fixtures.h"
#include "response/kernel_state.h"
#include "response/load_response.h"

namespace {

using fixtures::family_error;
using fixtures::on_base;
using fixtures::place;
using fixtures::profile;

constexpr double radius = 0.15, pressure = 0.7074;

model::vec1<double> precise_at(const model::dyn_array& m, double r, double zz, int la) {
  response::kernel_state k(m);
  place(k, radius, pressure, radius, r, zz, la);
  model::vec1<double> resp;
  precise::load_response(m, k, resp);
  return resp;
}

model::vec1<double> plain_at(const model::dyn_array& m, double r, double zz, int la) {
  response::kernel_state k(m);
  place(k, radius, pressure, radius, r, zz, la);
  model::vec1<double> resp;
  response::load_response(m, k, resp);
  return resp;
}

model::dyn_array pavement(double slip2 = 0, double slip3 = 0) {
  return profile({{3000, 0.35, 0.15, slip2}, {300, 0.4, 0.3, slip3}, {50, 0.45, 0, 0}});
}

struct far_case {
  const char* name;
  model::dyn_array m;
  double r, zz;
  int la;
};

TEST(far_field, half_period_sum_is_the_slow_reference) {
  // Bonded and slipping, thin layers, a rigid base; surface, near-top,
  // interface and deep points; 30 m to 500 m (200 to 3300 load radii).
  const model::dyn_array thin =
      profile({{5000, 0.35, 0.03, 0}, {2000, 0.35, 0.05, 0.3}, {300, 0.4, 0.2, 0}, {50, 0.45, 0, 0}});
  const model::dyn_array based = on_base(pavement(), model::base_kind::rigid_bonded, 2.0);
  const far_case cases[] = {
      {"bonded", pavement(), 30, 0, 1},        {"bonded", pavement(), 30, 0.075, 1},
      {"bonded", pavement(), 100, 0.3, 2},     {"bonded", pavement(), 100, 1.0, 3},
      {"bonded", pavement(), 500, 0, 1},       {"bonded", pavement(), 500, 0.3, 3},
      {"slipping", pavement(0.5, 0.9), 30, 0, 1}, {"slipping", pavement(0.5, 0.9), 100, 0.075, 1},
      {"slipping", pavement(0.5, 0.9), 100, 0.3, 2}, {"thin", thin, 30, 0, 1},
      {"thin", thin, 100, 0.05, 2},            {"rigid base", based, 30, 0, 1},
      {"rigid base", based, 30, 1.0, 3},
  };
  for (const far_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " r " << c.r << " z " << c.zz << " layer " << c.la);
    const model::vec1<double> want = far_reference::response(c.m, radius, pressure, radius, c.r, c.zz, c.la);
    const model::vec1<double> got = precise_at(c.m, c.r, c.zz, c.la);
    EXPECT_LE(family_error(got, want), 1e-9);
    // The plain method from 100 load radii: the same sum of its own
    // integrands (its layer solution loses ~1e-6 with slip).
    if (c.m.base == model::base_kind::halfspace) {
      EXPECT_LE(family_error(plain_at(c.m, c.r, c.zz, c.la), want), 1e-4);
    }
  }
}

TEST(far_field, vertical_load_over_a_shear_spring_is_the_slow_reference) {
  // The springs' compliance enters the far sum as it enters the near rule.
  const model::dyn_array m = pavement();
  const double nan = std::nan("");
  for (const std::vector<double>& springs :
       {std::vector<double>{nan, 0.2, nan, nan}, std::vector<double>{nan, nan, 0.05, nan}}) {
    for (const auto& [r, zz, la] : {std::tuple{30.0, 0.0, 1}, std::tuple{100.0, 0.3, 2}, std::tuple{300.0, 0.0, 1}}) {
      SCOPED_TRACE(testing::Message() << "r " << r << " z " << zz << " layer " << la);
      response::kernel_state k(m);
      place(k, radius, pressure, radius, r, zz, la);
      precise::workspace w;
      w.springs = &springs;
      model::vec1<double> got;
      precise::load_response(m, k, got, w);
      EXPECT_LE(family_error(got, far_reference::response(m, radius, pressure, radius, r, zz, la, &springs)), 1e-9);
      // and the spring matters there
      EXPECT_GT(family_error(got, far_reference::response(m, radius, pressure, radius, r, zz, la)), 1e-6);
    }
  }
}

// The homogeneous half-space at the surface outside a uniform load (lengths
// in load radii, r > 1): u_r and the stresses elementary, u_z through
// E(x) - (1 - x) K(x) taken without cancellation.
model::vec1<double> half_space_surface(double E, double nu, double r) {
  const double c = (1 + nu) / E;
  const double m2 = pressure / (2 * r * r);
  model::vec1<double> v(10);
  v.fill(0);
  v(1) = -(1 - 2 * nu) * c * m2 * r * radius;
  v(3) = 2 * (1 - nu) * c * (2 * pressure * r / std::numbers::pi) *
         far_reference::elliptic_difference(1 / (r * r)) * radius;
  v(4) = (1 - 2 * nu) * m2;
  v(5) = -(1 - 2 * nu) * m2;
  return v;
}

TEST(far_field, one_material_in_layers_is_the_half_space) {
  // Three bonded layers of one material, and the lone half-space, at 1 km
  // and 10 km: the surface values of the closed form.
  const model::dyn_array stack = profile({{300, 0.4, 0.15, 0}, {300, 0.4, 0.3, 0}, {300, 0.4, 0, 0}});
  const model::dyn_array lone = profile({{300, 0.4, 0, 0}});
  for (double r : {1000.0, 10000.0}) {
    SCOPED_TRACE(r);
    const model::vec1<double> want = half_space_surface(300, 0.4, r / radius);
    const double strain = std::fabs(want(4)) / 300;  // vanishes at the surface: its scale
    EXPECT_LE(family_error(precise_at(stack, r, 0, 1), want, strain), 1e-10);
    EXPECT_LE(family_error(precise_at(lone, r, 0, 1), want, strain), 1e-10);
  }
}

TEST(far_field, pavement_tends_to_the_half_space_of_its_last_layer) {
  // u_z / u_z of the subgrade's half-space tends to 1 monotonically, the
  // gap shrinking like 1 / r, bonded and slipping.
  for (const model::dyn_array& m : {pavement(), pavement(0.5, 0.9)}) {
    double gap = 1;
    for (double r : {5.0, 20.0, 100.0, 1000.0, 10000.0}) {
      SCOPED_TRACE(r);
      const model::vec1<double> got = precise_at(m, r, 0, 1);
      const model::vec1<double> half = half_space_surface(50, 0.45, r / radius);
      const double next = std::fabs(got(3) / half(3) - 1);
      EXPECT_LT(next, gap);
      if (r >= 100) {
        EXPECT_LT(next, 20 / r);  // 1 / r law, 0.45 m of structure
      }
      gap = next;
      EXPECT_NEAR(got(1) / half(1), 1, r >= 1000 ? 2e-2 : 1.0);
    }
  }
}

TEST(far_field, deflection_alone_has_the_bits_of_the_full_evaluation) {
  const model::dyn_array m = pavement(0.5, 0);
  for (double r : {10.0, 300.0}) {
    response::kernel_state k(m);
    place(k, radius, pressure, radius, r, 0.075, 1);
    model::vec1<double> full, alone;
    precise::load_response(m, k, full);
    precise::load_response(m, k, alone, precise::integrals::deflection);
    EXPECT_EQ(full(3), alone(3)) << r;
  }
}

}  // namespace
