/*
 * Checks the principal stresses, strains, maximum shears and strain energy found for one stress
 * state, and the eigenvalue and sorting routines on small matrices of their own. The normal tests
 * send six Cartesian components through run_normal, which builds a fresh model and result set, and
 * read the returned tables by row (kind of value) and column (rank). Expected numbers come from
 * closed forms, so simple states are compared exactly or nearly so, and a rotated one within a
 * tolerance.
 */
#include "analysis/normal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kE = 200.0;  // MPa
constexpr double kNu = 0.25;
// Square root of two to full double precision: direction cosines are compared with EXPECT_EQ, so a
// shortened literal would break them.
constexpr double kR = 1.414213562373095;

model::dyn_array one_layer() {
  model::dyn_array m;
  m.nlays = 1;
  m.ee = model::vec1<double>(1, kE);
  m.aanu = model::vec1<double>(1, kNu);
  return m;
}

// sigma_x, sigma_y, sigma_z, tau_xy, tau_xz, tau_yz of point 1.
struct stress {
  double sx, sy, sz, txy, txz, tyz;
};

analysis::principal_values run_normal(const stress& s) {
  const model::dyn_array m = one_layer();
  model::result_arrays r;
  r.allocate(1);
  // The stresses sit in columns 4 to 9 of stsum, so this order must stay xx, yy, zz, xy, xz, yz.
  const double comps[6] = {s.sx, s.sy, s.sz, s.txy, s.txz, s.tyz};
  for (int c = 0; c < 6; ++c) r.stsum(1, 4 + c) = comps[c];
  analysis::principal_values p;
  analysis::normal(m, r, 1, p, 1);
  return p;
}

struct direction_case {
  const char* name;
  stress s;
  double sigma[3];
  double dir[3][3];  // principal direction of column L
};

// With three equal stresses the expected order is z, x, y: a selection that takes the last of
// equal values swaps z with x, then finds x in third place and takes it before y.
constexpr direction_case direction_cases[] = {
    {"equal stresses: highest index first", {-3, -3, -3, 0, 0, 0}, {-3, -3, -3},
     {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
    {"sigma_x > sigma_y > sigma_z", {5, 2, -1, 0, 0, 0}, {5, 2, -1},
     {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {"sigma_z > sigma_x > sigma_y", {2, -1, 5, 0, 0, 0}, {5, 2, -1},
     {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
};

TEST(normal, principal_directions_of_diagonal_states) {
  for (const auto& c : direction_cases) {
    SCOPED_TRACE(c.name);
    const analysis::principal_values p = run_normal(c.s);
    for (int l = 1; l <= 3; ++l) {
      EXPECT_EQ(p.pval(1, l), c.sigma[l - 1]) << l;
      for (int q = 1; q <= 3; ++q) EXPECT_EQ(p.pcos(1, l, q), c.dir[l - 1][q - 1]) << l << q;
    }
  }
}

// Hooke's law written with the stress sum i1, which includes sigma itself; for 10 with sum 19 it
// gives 0.0625 - 0.02375 = 0.03875, the same as (10 - 0.25 * 9) / 200.
double strain(double sigma, double i1) { return sigma * ((kNu + 1) / kE) - (kNu / kE) * i1; }

TEST(normal, larger_second_shear_is_exchanged_into_column_two) {
  // Principal stresses 10, 9, 0 along y, x, z.
  const analysis::principal_values p = run_normal({9, 10, 0, 0, 0, 0});
  const double e1 = strain(10, 19), e2 = strain(9, 19), e3 = strain(0, 19);
  // Rows are principal stress, principal strain, shear stress, shear strain and the normal stress
  // on the shear plane. The half differences are 5 for (1, 3), 4.5 for (2, 3) and 0.5 for (1, 2),
  // so rows 3 to 5 must all carry the pair (2, 3) in column 2.
  const double expected[5][3] = {{10, 9, 0},
                                 {e1, e2, e3},
                                 {5.0, 4.5, 0.5},
                                 {e1 - e3, e2 - e3, e1 - e2},
                                 {5.0, 4.5, 9.5}};
  for (int row = 1; row <= 5; ++row)
    for (int l = 1; l <= 3; ++l)
      EXPECT_DOUBLE_EQ(p.pval(row, l), expected[row - 1][l - 1]) << row << l;
  // n1 = y, n2 = x, n3 = z; column 2 now bisects (2, 3), column 3 (1, 2).
  const double shear_dir[3][3] = {{0, 1 / kR, -1 / kR}, {1 / kR, 0, -1 / kR}, {-1 / kR, 1 / kR, 0}};
  // Each column pairs a difference with a sum of the same two principal axes over root two: column
  // 1 is y - z above and y + z here.
  const double normal_dir[3][3] = {{0, 1 / kR, 1 / kR}, {1 / kR, 0, 1 / kR}, {1 / kR, 1 / kR, 0}};
  for (int l = 1; l <= 3; ++l)
    for (int q = 1; q <= 3; ++q) {
      EXPECT_EQ(p.pcos(3, l, q), shear_dir[l - 1][q - 1]) << l << q;
      EXPECT_EQ(p.pcos(5, l, q), normal_dir[l - 1][q - 1]) << l << q;
    }
}

TEST(normal, equal_shear_columns_stay_in_place) {
  // Half differences are 5, 2.5 and 2.5. The shear values alone cannot reveal an exchange of the
  // equal columns, so the normal stresses and the cosines are checked too.
  const analysis::principal_values p = run_normal({10, 5, 0, 0, 0, 0});
  EXPECT_EQ(p.pval(3, 1), 5.0);
  EXPECT_EQ(p.pval(3, 2), 2.5);
  EXPECT_EQ(p.pval(3, 3), 2.5);
  EXPECT_EQ(p.pval(5, 2), 7.5);  // (sigma_1 + sigma_2) / 2 still in column 2
  EXPECT_EQ(p.pval(5, 3), 2.5);
  EXPECT_EQ(p.pcos(3, 2, 1), 1 / kR);
  EXPECT_EQ(p.pcos(3, 2, 2), -1 / kR);
}

TEST(normal, uniaxial_strain_energy_is_half_sigma_squared_over_e) {
  for (const double s : {1.5, -0.8}) {
    SCOPED_TRACE(s);
    // At 1.5 the energy is 2.25 / 400 = 0.005625. The negative stress ranks last instead of first,
    // yet must give a positive energy.
    EXPECT_DOUBLE_EQ(run_normal({0, 0, s, 0, 0, 0}).strain_energy, s * s / (2 * kE));
    EXPECT_DOUBLE_EQ(run_normal({s, 0, 0, 0, 0, 0}).strain_energy, s * s / (2 * kE));
  }
}

// A rotated diag(10, 9, 0): the principal values come back, the directions
// are the rotated axes up to sign, and the energy equals the one from the
// Cartesian components.
TEST(normal, rotated_state_recovers_principal_values) {
  const double a = 0.3, b = -1.1;
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  // A turn by b about x followed by one by a about z; the columns of q are the principal axes
  // belonging to lam.
  const double q[3][3] = {{ca, -sa * cb, sa * sb}, {sa, ca * cb, -ca * sb}, {0, sb, cb}};
  const double lam[3] = {10, 9, 0};
  double t[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) t[i][j] += q[i][k] * lam[k] * q[j][k];
  const analysis::principal_values p = run_normal({t[0][0], t[1][1], t[2][2], t[0][1], t[0][2], t[1][2]});
  for (int l = 1; l <= 3; ++l) {
    EXPECT_NEAR(p.pval(1, l), lam[l - 1], 1e-12) << l;
    double dot = 0;
    for (int qq = 1; qq <= 3; ++qq) dot += p.pcos(1, l, qq) * q[qq - 1][l - 1];
    // An eigenvector may come back with either sign, hence the absolute value.
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-12) << l;
  }
  // (9 - 0) / 2 stands in column 2 and (10 - 9) / 2 in column 3, so the exchange holds away from
  // the axes as well.
  EXPECT_NEAR(p.pval(3, 2), 4.5, 1e-12);
  EXPECT_NEAR(p.pval(3, 3), 0.5, 1e-12);
  double w = 0;
  const double sx = t[0][0], sy = t[1][1], sz = t[2][2];
  // Builds 2E times the energy density from the Cartesian components, with no use of the principal
  // values.
  w += sx * sx + sy * sy + sz * sz - 2 * kNu * (sx * sy + sy * sz + sz * sx);
  w += 2 * (1 + kNu) * (t[0][1] * t[0][1] + t[0][2] * t[0][2] + t[1][2] * t[1][2]);
  EXPECT_NEAR(p.strain_energy, w / (2 * kE), 1e-12);
}

TEST(jacobi, diagonal_matrix_needs_no_rotation) {
  model::mat1<double> a(3, 3);
  a(1, 1) = 4;
  a(2, 2) = -1;
  a(3, 3) = 2;
  model::vec1<double> d(3);
  // The fill of 9 and the count of -1 are wrong on purpose, so the test fails if jacobi leaves
  // either unset when there is nothing to rotate.
  model::mat1<double> v(3, 3, 9.0);
  int nrot = -1;
  analysis::jacobi(a, 3, 3, d, v, nrot);
  EXPECT_EQ(nrot, 0);
  EXPECT_EQ(d(1), 4);
  EXPECT_EQ(d(2), -1);
  EXPECT_EQ(d(3), 2);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(v(i, j), i == j ? 1.0 : 0.0);
}

// Order 4 exercises all three index ranges of the plane rotation.
TEST(jacobi, eigenpairs_of_full_symmetric_matrix) {
  // Kept apart from a, whose upper part jacobi overwrites; the products below need the original
  // matrix. Its trace is 4 + 2 + 3 - 1 = 8.
  const double s[4][4] = {{4, 1, -2, 2}, {1, 2, 0, 1}, {-2, 0, 3, -2}, {2, 1, -2, -1}};
  model::mat1<double> a(4, 4);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) a(i, j) = s[i - 1][j - 1];
  model::vec1<double> d(4);
  model::mat1<double> v(4, 4);
  int nrot = 0;
  analysis::jacobi(a, 4, 4, d, v, nrot);
  EXPECT_GT(nrot, 0);
  double trace = 0;
  for (int k = 1; k <= 4; ++k) {
    trace += d(k);
    for (int i = 1; i <= 4; ++i) {
      double av = 0;
      for (int j = 1; j <= 4; ++j) av += s[i - 1][j - 1] * v(j, k);
      EXPECT_NEAR(av, d(k) * v(i, k), 1e-13) << i << k;
    }
    for (int l = 1; l <= 4; ++l) {
      double vv = 0;
      for (int i = 1; i <= 4; ++i) vv += v(i, k) * v(i, l);
      EXPECT_NEAR(vv, k == l ? 1.0 : 0.0, 1e-14) << k << l;
    }
  }
  EXPECT_NEAR(trace, 8.0, 1e-13);
  // The diagonal is kept, only the part above it is destroyed.
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= i; ++j) EXPECT_EQ(a(i, j), s[i - 1][j - 1]) << i << j;
}

TEST(eigsrt, sorts_descending_and_ties_take_highest_index) {
  model::vec1<double> d(4);
  const double in[4] = {2, 7, 2, 7};
  model::mat1<double> v(4, 4);
  for (int i = 1; i <= 4; ++i) {
    d(i) = in[i - 1];
    // Starting from the identity, each sorted column shows by its single 1 which input column it
    // came from.
    v(i, i) = 1;
  }
  analysis::eigsrt(d, v, 4, 4);
  // Pass 1 takes column 4 (last 7), pass 2 then finds 7 at 2, pass 3 the 2
  // that ended up at 4.
  const double out[4] = {7, 7, 2, 2};
  const int from[4] = {4, 2, 1, 3};
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(d(k), out[k - 1]) << k;
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(v(i, k), i == from[k - 1] ? 1.0 : 0.0) << i << k;
  }
}

}  // namespace
