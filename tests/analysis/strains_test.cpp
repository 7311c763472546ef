/*
 * Checks the turn of a point's cylindrical results into Cartesian ones and the strains formed from
 * stresses by Hooke's law. Columns 1 to 3 of a row are displacements, 4 to 9 stresses and 10 to 15
 * strains, in dst for the cylindrical and in st for the Cartesian components. The tests of change
 * start from a patterned row and compare single columns, then a full tensor product; the strain
 * tests set a few stresses and compare with closed forms.
 */
#include "analysis/strains.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kE = 3000.0;  // MPa
constexpr double kNu = 0.35;

// Two working layers; the tests use layer 2 so that a wrong index shows.
model::dyn_array two_layers() {
  model::dyn_array m;
  m.nlays = 2;
  m.ee = model::vec1<double>(2);
  m.aanu = model::vec1<double>(2);
  // Layer 1 is far softer than layer 2, so strains formed with its constants would miss the
  // expected values by a wide margin.
  m.ee(1) = 100.0;
  m.aanu(1) = 0.2;
  m.ee(2) = kE;
  m.aanu(2) = kNu;
  return m;
}

// Row 2 of a two-point result set, filled with a recognisable pattern.
model::result_arrays rows_with_pattern() {
  model::result_arrays r;
  r.allocate(2);
  for (int c = 1; c <= 15; ++c) {
    // The values 1.1 to 2.5 all differ and none is zero, so a swapped column shows; the negative
    // multiples of 7 in st expose a column that was not written.
    r.dst(2, c) = 0.1 * c + 1.0;
    r.st(2, c) = -7.0 * c;
  }
  return r;
}

TEST(change, point_on_load_axis_keeps_components) {
  model::result_arrays r = rows_with_pattern();
  r.x(2) = 0.0;
  r.y(2) = 0.0;
  // The radius is zero here, so x / r and y / r have no value; the components must pass through as
  // if the angle were zero, and the strain columns must stay untouched.
  analysis::change(2, r.x, r.y, 0.0, r.dst, r.st);
  for (int c = 1; c <= 9; ++c) EXPECT_EQ(r.st(2, c), r.dst(2, c)) << c;
  for (int c = 10; c <= 15; ++c) EXPECT_EQ(r.st(2, c), -7.0 * c) << c;
}

TEST(change, positive_x_axis_copies_row) {
  model::result_arrays r = rows_with_pattern();
  r.x(2) = 2.5;
  r.y(2) = 0.0;
  analysis::change(2, r.x, r.y, 2.5, r.dst, r.st);
  for (int c = 1; c <= 9; ++c) EXPECT_EQ(r.st(2, c), r.dst(2, c)) << c;
}

TEST(change, positive_y_axis_swaps_radial_and_tangential) {
  model::result_arrays r = rows_with_pattern();
  r.x(2) = 0.0;
  r.y(2) = 3.0;
  analysis::change(2, r.x, r.y, 3.0, r.dst, r.st);
  // At 90 degrees the radial direction is y and the tangential one is -x, so a component with one
  // tangential index changes sign and one with two does not.
  const auto d = [&](int c) { return r.dst(2, c); };
  EXPECT_EQ(r.st(2, 1), -d(2));  // u_x = -u_theta
  EXPECT_EQ(r.st(2, 2), d(1));   // u_y = u_r
  EXPECT_EQ(r.st(2, 3), d(3));
  EXPECT_EQ(r.st(2, 4), d(5));   // sigma_x = sigma_theta
  EXPECT_EQ(r.st(2, 5), d(4));   // sigma_y = sigma_r
  EXPECT_EQ(r.st(2, 6), d(6));
  EXPECT_EQ(r.st(2, 7), -d(7));  // tau_xy = -tau_r-theta
  EXPECT_EQ(r.st(2, 8), -d(9));  // tau_xz = -tau_theta-z
  EXPECT_EQ(r.st(2, 9), d(8));   // tau_yz = tau_rz
}

// At a general angle the stresses must transform as a tensor and the
// displacements as a vector: Q T Q^T with Q = [e_r e_theta e_z].
TEST(change, general_angle_is_tensor_rotation) {
  model::result_arrays r = rows_with_pattern();
  r.x(2) = -3.0;
  r.y(2) = 4.0;
  analysis::change(2, r.x, r.y, 5.0, r.dst, r.st);
  // Cosine -3 / 5 and sine 4 / 5, a second-quadrant point where a lost sign shows. For u_x this
  // gives -0.6 * 1.1 - 0.8 * 1.2 = -1.62.
  const double c = -0.6, s = 0.8;
  const double q[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
  const auto d = [&](int col) { return r.dst(2, col); };
  const double t[3][3] = {{d(4), d(7), d(8)}, {d(7), d(5), d(9)}, {d(8), d(9), d(6)}};
  double cart[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) cart[i][j] += q[i][k] * t[k][l] * q[j][l];
  const double u[3] = {d(1), d(2), d(3)};
  for (int i = 0; i < 3; ++i) {
    double ui = 0;
    for (int k = 0; k < 3; ++k) ui += q[i][k] * u[k];
    EXPECT_NEAR(r.st(2, 1 + i), ui, 1e-14) << i;
  }
  // Tensor positions of result columns 4 to 9: xx, yy, zz, xy, xz, yz.
  constexpr int comp[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
  for (int n = 0; n < 6; ++n)
    EXPECT_NEAR(r.st(2, 4 + n), cart[comp[n][0]][comp[n][1]], 1e-14) << n;
}

// Both strain routines apply the same law, one to dst, one to st.
struct strain_target {
  const char* name;
  void (*apply)(const model::dyn_array&, model::result_arrays&, int, int);
  // Selects the matrix that the routine both reads its stresses from and writes its strains to.
  model::mat1<double> model::result_arrays::*row;
};
const strain_target strain_targets[] = {
    {"strains_rtz", analysis::strains_rtz, &model::result_arrays::dst},
    {"strains_xyz", analysis::strains_xyz, &model::result_arrays::st},
};

TEST(strains, hydrostatic_stress_gives_equal_normal_strains) {
  const model::dyn_array m = two_layers();
  for (const auto& target : strain_targets) {
    SCOPED_TRACE(target.name);
    model::result_arrays r;
    r.allocate(2);
    model::mat1<double>& row = r.*target.row;
    const double s = -0.7;
    // The nonzero displacements must survive, since the strains are formed in the same row.
    for (int c = 1; c <= 9; ++c) row(2, c) = c <= 3 ? 11.0 * c : (c <= 6 ? s : 0.0);
    target.apply(m, r, 2, 2);
    // 0.3 * -0.7 / 3000 = -7e-5; the tolerance of 1e-19 is only a few units in the last place at
    // that size.
    for (int c = 10; c <= 12; ++c) EXPECT_NEAR(row(2, c), (1 - 2 * kNu) * s / kE, 1e-19) << c;
    for (int c = 13; c <= 15; ++c) EXPECT_EQ(row(2, c), 0.0) << c;
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(row(2, c), 11.0 * c) << c;
  }
}

TEST(strains, shear_stress_gives_engineering_shear_strain_only) {
  const model::dyn_array m = two_layers();
  for (const auto& target : strain_targets) {
    SCOPED_TRACE(target.name);
    for (int sc = 7; sc <= 9; ++sc) {
      SCOPED_TRACE(sc);
      // A new result set for each component, so that no shear stress from the previous turn
      // remains in the row.
      model::result_arrays r;
      r.allocate(2);
      model::mat1<double>& row = r.*target.row;
      const double t = 0.25;
      row(2, sc) = t;
      target.apply(m, r, 2, 2);
      for (int c = 10; c <= 15; ++c) {
        // The strain of stress column 7 is in column 13, and so on by six. The factor 2 makes it
        // the engineering strain, 2 * 1.35 * 0.25 / 3000 = 2.25e-4, not the tensor component,
        // which is half of that.
        const double expected = c == sc + 6 ? 2 * (1 + kNu) * t / kE : 0.0;
        EXPECT_NEAR(row(2, c), expected, 1e-19) << c;
      }
    }
  }
}

TEST(strains, uniaxial_stress_gives_poisson_contraction) {
  const model::dyn_array m = two_layers();
  model::result_arrays r;
  r.allocate(2);
  r.dst(2, 5) = 1.2;  // sigma_theta alone
  analysis::strains_rtz(m, r, 2, 2);
  // 4e-4 along the stress and -0.35 times that, -1.4e-4, in the two directions across it.
  EXPECT_DOUBLE_EQ(r.dst(2, 11), 1.2 / kE);
  EXPECT_DOUBLE_EQ(r.dst(2, 10), -kNu * 1.2 / kE);
  EXPECT_DOUBLE_EQ(r.dst(2, 12), -kNu * 1.2 / kE);
}

}  // namespace
