// The per-point steps between the kernel and the reports.
#include "engine/superpose.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(clean_tiny, zeroes_magnitudes_strictly_below_1e_10) {
  // The factor just under the limit becomes zero and the limit itself comes back unchanged, so the
  // comparison has to be strict and made on the magnitude, for either sign.
  EXPECT_EQ(engine::clean_tiny(9.999999999e-11), 0.0);
  EXPECT_EQ(engine::clean_tiny(-9.999999999e-11), 0.0);
  EXPECT_EQ(engine::clean_tiny(1.0e-10), 1.0e-10);
  EXPECT_EQ(engine::clean_tiny(-1.0e-10), -1.0e-10);
  EXPECT_EQ(engine::clean_tiny(0.25), 0.25);
}

// One load of radius 0.15 and pressure 0.7 over one point. Each column starts with its own mark
// (column 6 holds 6 in dst and 106 in st), so a column that was written by mistake shows up.
struct surface_fixture {
  model::dyn_array m;
  model::result_arrays r;
  explicit surface_fixture(int nol) {
    m.nlds = 1;
    m.nol = nol;
    m.radius.resize(1, 0.15);
    m.pp.resize(1, 0.7);
    r.allocate(1);
    for (int c = 1; c <= 15; ++c) {
      r.dst(1, c) = c;
      r.st(1, c) = 100 + c;
    }
  }
};

TEST(surface_treatment, boundary_values_of_the_three_load_shapes) {
  struct surface_case {
    int nol;
    double r;
    double sigma_z;
  };
  // The rigid pressure p a / (2 sqrt(a^2 - r^2)) is infinite at r = a, so the expected edge value
  // takes 0.149 for r: 0.105 / (2 * 0.0172916) = 3.03616.
  const double edge_rigid = 0.7 * 0.15 / (-2.0 * std::sqrt(0.15 * 0.15 - 0.149 * 0.149));
  // At half the radius, shape 3 gives the full 0.7, shape 2 gives 2 * 0.7 * (1 - 0.25) = 1.05, and
  // shape 1 gives 0.105 / (2 * 0.129904) = 0.404145. Outside the radius all three give zero.
  const surface_case cases[] = {
      {3, 0.0, -0.7},      {3, 0.075, -0.7},        {3, 0.15, -0.35},      {3, 0.2, 0.0},
      {2, 0.0, -1.4},      {2, 0.075, -1.05},       {2, 0.15, 0.0},        {2, 0.3, 0.0},
      {1, 0.0, -0.35},     {1, 0.075, -0.404145188}, {1, 0.15, edge_rigid}, {1, 0.16, 0.0},
  };
  EXPECT_NEAR(edge_rigid, -3.03616, 1e-5);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "nol " << c.nol << " r " << c.r);
    surface_fixture f(c.nol);
    engine::surface_treatment(f.m, f.r, 1, 1, c.r);
    EXPECT_NEAR(f.r.dst(1, 6), c.sigma_z, 1e-9);
    EXPECT_EQ(f.r.st(1, 6), f.r.dst(1, 6));
    for (int col : {8, 9}) {
      EXPECT_EQ(f.r.dst(1, col), 0.0);
      EXPECT_EQ(f.r.st(1, col), 0.0);
    }
    // These columns must still hold their marks.
    for (int col : {1, 2, 3, 4, 5, 7, 10, 11, 12, 13, 14, 15}) {
      EXPECT_EQ(f.r.dst(1, col), col);
      EXPECT_EQ(f.r.st(1, col), 100 + col);
    }
  }
}

TEST(surface_treatment, uniform_load_gives_exact_pressure_inside_and_half_at_the_edge) {
  surface_fixture f(3);
  engine::surface_treatment(f.m, f.r, 1, 1, 0.1);
  EXPECT_EQ(f.r.st(1, 6), -0.7);
  engine::surface_treatment(f.m, f.r, 1, 1, 0.15);
  EXPECT_EQ(f.r.st(1, 6), -0.35);
}

// Uniaxial stress s along x in a layer (E, nu): the total strain energy is
// s^2 / (2E), split into a volumetric and a distortional part.
struct energy_fixture {
  model::dyn_array m;
  model::result_arrays r;
  double e = 300, s = 0.6;
  energy_fixture(double nu) {
    m.ee.resize(1, e);
    m.aanu.resize(1, nu);
    r.allocate(1);
    r.ddstsum(1, 4) = s;
    r.ddstsum(1, 10) = s / e;
    r.ddstsum(1, 11) = -nu * s / e;
    r.ddstsum(1, 12) = -nu * s / e;
    // The Cartesian sum plays no part in the energies.
    for (int c = 1; c <= 15; ++c) r.stsum(1, c) = std::numeric_limits<double>::quiet_NaN();
  }
  // The volume strain, (1 - 2 nu) s / E: 0.4 * 0.002 = 0.0008 for nu = 0.3.
  double ev() const { return r.ddstsum(1, 10) + r.ddstsum(1, 11) + r.ddstsum(1, 12); }
};

TEST(strain_energies, uniaxial_state_from_the_cylindrical_sum) {
  energy_fixture f(0.3);
  engine::strain_energies(f.m, f.r, 1, 1, f.ev());
  // The bulk modulus, 300 / (0.4 * 3) = 250, which makes the volumetric part 250 * 0.5 * 0.0008^2
  // = 8e-5 of a total of 6e-4.
  const double k = f.e / ((1 - 2.0 * 0.3) * 3.0);
  EXPECT_NEAR(f.r.enav(1, 1), k * 0.5 * f.ev() * f.ev(), 1e-18);
  EXPECT_NEAR(f.r.enav(1, 3), f.s * f.s / (2 * f.e), 1e-15);
  EXPECT_EQ(f.r.enav(1, 3), f.r.enav(1, 1) + f.r.enav(1, 2));
  for (int c = 4; c <= 15; ++c) EXPECT_EQ(f.r.enav(1, c), 0.0);
}

TEST(strain_energies, incompressible_layer_has_finite_energies) {
  energy_fixture f(0.5);
  // Each lateral strain is exactly half the axial one, so the sum cancels without rounding. The
  // bulk modulus would divide by 1 - 2 nu = 0 here.
  ASSERT_EQ(f.ev(), 0.0);
  engine::strain_energies(f.m, f.r, 1, 1, f.ev());
  EXPECT_EQ(f.r.enav(1, 1), 0.0);
  EXPECT_NEAR(f.r.enav(1, 2), f.s * f.s / (2 * f.e), 1e-15);
  EXPECT_EQ(f.r.enav(1, 3), f.r.enav(1, 2));
}

}  // namespace
