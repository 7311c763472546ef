// The extended response of profiles whose last layer rests on a rigid base.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "precise/load_response.h"
#include "far_reference.h"
#include "precise_fixtures.h"
#include "response/kernel_state.h"

namespace {

using fixtures::family_error;
using fixtures::on_base;
using fixtures::place;
using fixtures::profile;
using model::base_kind;
using response::kernel_state;

constexpr double radius = 0.15, pressure = 0.7;

model::vec1<double> response_at(const model::dyn_array& m, double r, double zz, int la) {
  kernel_state k(m);
  place(k, radius, pressure, radius, r, zz, la);
  model::vec1<double> resp;
  precise::load_response(m, k, resp);
  return resp;
}

using far_reference::gauss_legendre;

// Centre surface deflection of one layer (E, nu, thickness h in load radii)
// on a rigid base under the uniform load: with G the shear modulus and K the
// closed-form kernel,
//   u_z = (p a / G) int_0^inf K(t h) J1(t) / t dt
//       = (p a / G) ((1 - nu) + int_0^inf (K(t h) - (1 - nu)) J1(t) / t dt),
// the second integrand decaying like exp(-2 t h): composite 20-point Gauss
// rule up to 2 t h = 90.
double brute_force_centre_deflection(base_kind base, double E, double nu, double h) {
  std::vector<double> x, w;
  gauss_legendre(20, x, w);
  const double top = 45 / h;
  const int panels = 400;
  const double width = top / panels;
  double sum = 0;
  for (int p = 0; p < panels; ++p) {
    const double mid = (p + 0.5) * width;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double t = mid + 0.5 * width * x[i];
      sum += 0.5 * width * w[i] * fixtures::base_kernel_excess(base, t * h, nu) *
             std::cyl_bessel_j(1.0, t) / t;
    }
  }
  const double G = E / (2 * (1 + nu));
  return pressure * radius / G * ((1 - nu) + sum);
}

TEST(rigid_base, centre_deflection_of_one_layer_is_the_brute_force_integral) {
  // Thin and thick (50 load radii) layers; the thick one also as eight
  // bonded sublayers of the same material, as the model builder splits it.
  constexpr double E = 300, nu = 0.35;
  struct layer_case {
    double h;  // load radii
    int sublayers;
  };
  for (base_kind base : {base_kind::rigid_bonded, base_kind::rigid_smooth}) {
    for (const layer_case c : {layer_case{0.5, 1}, {3, 1}, {50, 1}, {50, 8}}) {
      SCOPED_TRACE(testing::Message() << "base " << static_cast<int>(base) << " h " << c.h << " in "
                                      << c.sublayers);
      model::dyn_array m = profile({{E, nu, 0, 0}});
      if (c.sublayers > 1) {
        m = profile({{E, nu, 0, 0}, {E, nu, 0, 0}, {E, nu, 0, 0}, {E, nu, 0, 0}, {E, nu, 0, 0},
                     {E, nu, 0, 0}, {E, nu, 0, 0}, {E, nu, 0, 0}});
        for (int j = 1; j < m.nlays; ++j) m.thick(j) = c.h * radius / c.sublayers;
      }
      m = on_base(m, base, c.h * radius / c.sublayers);
      const double want = brute_force_centre_deflection(base, E, nu, c.h);
      const model::vec1<double> got = response_at(m, 0, 0, 1);
      EXPECT_NEAR(got(3), want, 1e-8 * want);
    }
  }
}

// Largest deviation among the stresses and the volumetric strain, relative
// to the largest stress of the point (times E for the strain).
double stress_error(const model::vec1<double>& got, const model::vec1<double>& want, double E) {
  double scale = 0;
  for (int i : {4, 5, 6, 8}) scale = std::fmax(scale, std::fabs(want(i)));
  double worst = std::fabs(got(10) - want(10)) * E / scale;
  for (int i : {4, 5, 6, 8}) worst = std::fmax(worst, std::fabs(got(i) - want(i)) / scale);
  return worst;
}

// A pavement over a subgrade that is a half-space, or that is finite on a base.
model::dyn_array pavement() {
  return profile({{3000, 0.35, 0.15, 0}, {300, 0.4, 0.3, 0}, {50, 0.45, 0, 0}});
}

TEST(rigid_base, deep_bonded_base_approaches_the_half_space) {
  // A base at depth H only offsets the surface deflection, by its leading
  // term C / H with C = P / (2 pi G) int_0^inf (K(x) - (1 - nu)) dx of the
  // subgrade (P the load's resultant); the surface stresses and strains meet
  // the half-space's like 1 / H^2. Subgrades 50 and 500 load radii thick.
  const model::dyn_array half = pavement();
  const double nu = half.aanu(3);
  const double G = half.ee(3) / (2 * (1 + nu));
  std::vector<double> x, w;
  gauss_legendre(20, x, w);
  double integral = 0;  // up to x = 45, panels of 0.1
  for (int p = 0; p < 450; ++p) {
    for (std::size_t i = 0; i < x.size(); ++i) {
      integral += 0.05 * w[i] * fixtures::base_kernel_excess(base_kind::rigid_bonded, (p + 0.5 + 0.5 * x[i]) * 0.1, nu);
    }
  }
  const double C = std::numbers::pi * radius * radius * pressure / (2 * std::numbers::pi * G) * integral;
  // Subgrade thickness in load radii, tolerance of the offset's law.
  constexpr double depths[2][2] = {{50, 3e-2}, {500, 3e-3}};
  for (double r : {0.0, 0.15, 0.3}) {
    double stress[2];
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(testing::Message() << "subgrade " << depths[i][0] << " r " << r);
      const model::dyn_array based = on_base(half, base_kind::rigid_bonded, depths[i][0] * radius);
      const double H = 0.45 + depths[i][0] * radius;
      const model::vec1<double> want = response_at(half, r, 0, 1);
      const model::vec1<double> got = response_at(based, r, 0, 1);
      EXPECT_NEAR((got(3) - want(3)) * H, C, depths[i][1] * std::fabs(C));
      stress[i] = stress_error(got, want, half.ee(1));
    }
    SCOPED_TRACE(r);
    EXPECT_LE(stress[0], 1e-2);
    EXPECT_LE(stress[1], stress[0] / 20);
  }
}

TEST(rigid_base, stiff_half_space_converges_to_the_bonded_base) {
  // A half-space 10^3 and 10^6 times stiffer than the 1 m layer above it
  // deviates from the bonded base by O(1 / ratio).
  const model::dyn_array based = on_base(
      profile({{3000, 0.35, 0.15, 0}, {300, 0.4, 0.3, 0}, {50, 0.45, 0, 0}}), base_kind::rigid_bonded, 1.0);
  struct point {
    double r, zz;
    int la;
  };
  for (const point pt : {point{0, 0, 1}, {0.15, 0, 1}, {0.6, 0, 1}, {0, 0.1, 2}, {0.3, 0.5, 3}}) {
    double error[2];
    for (int i = 0; i < 2; ++i) {
      const double ratio = i == 0 ? 1e3 : 1e6;
      const model::dyn_array stiff = profile(
          {{3000, 0.35, 0.15, 0}, {300, 0.4, 0.3, 0}, {50, 0.45, 1.0, 0}, {50 * ratio, 0.45, 0, 0}});
      error[i] = family_error(response_at(stiff, pt.r, pt.zz, pt.la), response_at(based, pt.r, pt.zz, pt.la));
    }
    SCOPED_TRACE(testing::Message() << "r " << pt.r << " zz " << pt.zz << " layer " << pt.la);
    EXPECT_LE(error[0], 1e-2);
    EXPECT_LE(error[1], 1e-5);
    EXPECT_NEAR(error[1] / error[0], 1e-3, 0.2e-3);
  }
}

TEST(rigid_base, base_conditions_hold_at_points_on_the_base) {
  // Bonded: no displacement at the base; smooth: no vertical displacement and
  // no shear, while the other entries are not small.
  const model::dyn_array top = pavement();
  for (base_kind base : {base_kind::rigid_bonded, base_kind::rigid_smooth}) {
    const model::dyn_array m = on_base(top, base, 1.0);
    const double surface = response_at(m, 0, 0, 1)(3);
    for (double r : {0.0, 0.15, 0.4, 1.0}) {
      SCOPED_TRACE(testing::Message() << "base " << static_cast<int>(base) << " r " << r);
      const model::vec1<double> v = response_at(m, r, 1.0, 3);
      ASSERT_TRUE(fixtures::all_finite(v));
      EXPECT_LE(std::fabs(v(3)), 1e-9 * surface);
      // Off the axis, where u_r and tau_rz need not vanish.
      const bool off = r > 0;
      if (base == base_kind::rigid_bonded) {
        EXPECT_LE(std::fabs(v(1)), 1e-9 * surface);
        if (off) {
          EXPECT_GT(std::fabs(v(8)), 1e-3 * pressure);
        }
      } else {
        EXPECT_LE(std::fabs(v(8)), 1e-9 * pressure);
        if (off) {
          EXPECT_GT(std::fabs(v(1)), 1e-3 * surface);
        }
      }
      EXPECT_GT(std::fabs(v(6)), 5e-3 * pressure);
    }
  }
}

}  // namespace

TEST(rigid_base, interface_stresses_and_deep_base_deflection_are_the_slow_reference) {
  // The faithful quadrature table's tolerance (1e-8) left 1e-10..2e-7 of a
  // family on a rigid base, 9e-8 in the centre deflection over a base 1 km
  // down; the base's table is integrated to 1e-12.
  using far_reference::response;
  const model::dyn_array four = on_base(
      profile({{3000, 0.35, 0.1, 0}, {1000, 0.35, 0.2, 0}, {300, 0.4, 0.4, 0}, {50, 0.45, 0, 0}}),
      base_kind::rigid_bonded, 1.3);
  struct point {
    double r, zz;
    int la;
  };
  for (const point pt : {point{0.17, 0.1, 1}, {0.17, 0, 2}, {0.51, 0, 2}, {0, 0, 1}, {0.17, 0.05, 1}}) {
    SCOPED_TRACE(testing::Message() << "r " << pt.r << " zz " << pt.zz << " layer " << pt.la);
    EXPECT_LE(family_error(response_at(four, pt.r, pt.zz, pt.la),
                           response(four, radius, pressure, radius, pt.r, pt.zz, pt.la)),
              1e-12);
  }
  for (double depth : {10.0, 1000.0}) {
    SCOPED_TRACE(depth);
    const model::dyn_array deep = on_base(pavement(), base_kind::rigid_bonded, depth);
    EXPECT_LE(family_error(response_at(deep, 0, 0, 1), response(deep, radius, pressure, radius, 0, 0, 1)),
              1e-11);
  }
}

TEST(rigid_base, thin_layer_on_the_base_deflects_like_an_oedometer_at_the_centre) {
  // A layer h << a on the base under the load's centre is in uniaxial
  // strain: u_z = p h / M, M = E (1 - nu) / ((1 + nu) (1 - 2 nu)), up to
  // terms exponentially small in a / h. (Off the axis inside the load the
  // difference from layer 1's half-space oscillates over t up to 1 / h with
  // J1(t) J0(t r): a floor of 2e-5 there at h = 0.1 mm, 1e-2 at 1 um.)
  for (double h : {1e-6, 1e-4}) {
    const model::dyn_array m = on_base(profile({{300, 0.35, 0, 0}}), base_kind::rigid_bonded, h);
    const double M = 300 * (1 - 0.35) / ((1 + 0.35) * (1 - 2 * 0.35));
    EXPECT_NEAR(response_at(m, 0, 0, 1)(3), pressure * h / M, 1e-8 * pressure * h / M) << h;
  }
}
