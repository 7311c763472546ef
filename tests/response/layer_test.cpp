#include "response/layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel_fixtures.h"

namespace {

using response::kernel_state;
using response::layer_coefficients;
using response::mat4;

// A profile in dimensionless form: cr = 1, compliances set directly.
struct dimensionless {
  model::dyn_array m;
  kernel_state k;
  dimensionless(std::initializer_list<fixtures::layer> layers,
                std::initializer_list<double> slp)
      : m(fixtures::profile(layers)), k(m) {
    k.cr = 1;
    int j = 0;
    for (double s : slp) k.slp(++j) = s;
  }
  layer_coefficients solve(int la, double t, double q) {
    k.la = la;
    return response::solve_layers(m, k, t, q);
  }
  // (U, W, Sz, Trz) at local depth z of layer j.
  std::vector<double> state(int j, double t, double z, const layer_coefficients& c) const {
    mat4 s;
    response::prod5(s, t, z, m.aanu(j), m.ee(j));
    std::vector<double> v(4);
    for (int r = 1; r <= 4; ++r) {
      v[r - 1] = s(r, 1) * c.a + s(r, 2) * c.b + s(r, 3) * c.c + s(r, 4) * c.d;
    }
    return v;
  }
};

// Layer data (E, nu, h, slp of the interface at the layer's top) of the
// four-layer example.
dimensionless four_layers() {
  return dimensionless({{3000, 0.35, 0.8, 0}, {800, 0.4, 1.5, 0}, {200, 0.45, 2.0, 0}, {50, 0.45, 0, 0}},
                       {0, 0.02, 0.05, 0.01});
}

void expect_six_digits(double got, double want) {
  EXPECT_NEAR(got, want, 5e-6 * std::fabs(want)) << "want " << want;
}

TEST(solve_layers, four_layer_example_coefficients) {
  struct coefficient_case {
    int la;
    double a, b, c, d;
  };
  // la 4 is the half-space, 3 takes the identity below it, 2 one transfer
  // matrix, 1 the stored product of those below.
  constexpr coefficient_case cases[] = {
      {1, -7.14500e-5, -6.50360e-4, 9.55635e-4, 1.55298e-3},
      {2, -2.09098e-4, -4.38177e-4, 6.11575e-4, 1.77282e-3},
      {3, -1.40424e-4, -7.45033e-5, 2.71673e-4, 1.60265e-3},
      {4, 0, 5.57206e-4, 0, 1.13327e-3},
  };
  dimensionless d = four_layers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.la);
    const layer_coefficients got = d.solve(c.la, 0.9, -0.7);
    expect_six_digits(got.a, c.a);
    expect_six_digits(got.b, c.b);
    expect_six_digits(got.c, c.c);
    expect_six_digits(got.d, c.d);
    EXPECT_EQ(d.k.a2(c.la), got.a);
    EXPECT_EQ(d.k.b2(c.la), got.b);
    EXPECT_EQ(d.k.c2(c.la), got.c);
    EXPECT_EQ(d.k.d2(c.la), got.d);
  }
}

TEST(solve_layers, four_layer_example_surface_state) {
  dimensionless d = four_layers();
  const auto s = d.state(1, 0.9, 0, d.solve(1, 0.9, -0.7));
  expect_six_digits(s[0], -7.21810e-4);
  expect_six_digits(s[1], 2.50861e-3);
  EXPECT_NEAR(s[2], -0.7, 1e-12);
  EXPECT_NEAR(s[3], 0, 1e-12);
}

TEST(solve_layers, half_space_alone_meets_the_surface_conditions) {
  dimensionless d({{120, 0.3, 0, 0}}, {0});
  for (double t : {0.01, 0.9, 7.5}) {
    SCOPED_TRACE(t);
    const layer_coefficients c = d.solve(1, t, -0.7);
    EXPECT_EQ(c.a, 0);
    EXPECT_EQ(c.c, 0);
    const auto s = d.state(1, t, 0, c);
    EXPECT_NEAR(s[2], -0.7, 1e-12);
    EXPECT_NEAR(s[3], 0, 1e-12);
  }
}

// W, Sz, Trz continuous across every interface; U jumps by slp * Trz; the
// surface carries Sz = q and Trz = 0. Residuals are relative to the size of
// the state at the interface (the surface stress at the top).
void expect_continuous(dimensionless& d, double t, double q, double tolerance) {
  const int n = d.m.nlays;
  std::vector<layer_coefficients> c(static_cast<std::size_t>(n) + 1);
  for (int la = 1; la <= n; ++la) c[la] = d.solve(la, t, q);
  const auto top = d.state(1, t, 0, c[1]);
  EXPECT_NEAR(top[2], q, tolerance * std::fabs(q));
  EXPECT_NEAR(top[3], 0, tolerance * std::fabs(q));
  for (int j = 1; j < n; ++j) {
    SCOPED_TRACE(j);
    const auto below = d.state(j, t, d.m.thick(j), c[j]);
    const auto above = d.state(j + 1, t, 0, c[j + 1]);
    const double u_scale = std::max(std::fabs(below[0]), std::fabs(below[1]));
    const double s_scale = std::max(std::fabs(below[2]), std::fabs(below[3]));
    EXPECT_NEAR(below[0], above[0] - d.k.slp(j + 1) * above[3], tolerance * u_scale);
    EXPECT_NEAR(below[1], above[1], tolerance * u_scale);
    EXPECT_NEAR(below[2], above[2], tolerance * s_scale);
    EXPECT_NEAR(below[3], above[3], tolerance * s_scale);
  }
}

// Six layers: the two upper ones take their coefficients through the stored
// product of the transfer matrices below them.
dimensionless six_layers(bool slipping) {
  const double s = slipping ? 1 : 0;
  return dimensionless({{4000, 0.3, 0.5, 0}, {2500, 0.35, 0.3, 0}, {900, 0.35, 1.2, 0},
                        {400, 0.4, 0.7, 0}, {150, 0.45, 2.5, 0}, {60, 0.5, 0, 0}},
                       {0, 0.1 * s, 0, 0.03 * s, 0.2 * s, 0.05 * s});
}

TEST(solve_layers, continuous_across_every_interface) {
  // Slip couples the stresses into the displacements, and rounding in the
  // scaled transfer products grows with t: the slipping systems hold to
  // tighter residuals at small t only.
  struct continuity_case {
    const char* what;
    dimensionless d;
    double t, q, tolerance;
  };
  continuity_case cases[] = {
      {"four layers", four_layers(), 0.05, -0.7, 1e-12},
      {"four layers", four_layers(), 0.9, -0.7, 1e-12},
      {"four layers", four_layers(), 4.0, -0.7, 1e-8},
      {"six bonded", six_layers(false), 0.05, 0.35, 1e-12},
      {"six bonded", six_layers(false), 0.9, 0.35, 1e-12},
      {"six bonded", six_layers(false), 12.0, 0.35, 1e-10},
      {"six slipping", six_layers(true), 0.05, 0.35, 1e-12},
      {"six slipping", six_layers(true), 0.9, 0.35, 1e-10},
      {"six slipping", six_layers(true), 2.0, 0.35, 1e-6},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " t " << c.t);
    expect_continuous(c.d, c.t, c.q, c.tolerance);
  }
}

TEST(matrix2, keeps_the_product_below_the_point_layer) {
  dimensionless d({{4000, 0.3, 0.5, 0}, {2500, 0.35, 0.3, 0}, {900, 0.35, 1.2, 0},
                   {400, 0.4, 0.7, 0}, {60, 0.5, 0, 0}},
                  {0, 0.1, 0, 0.03, 0.05});
  const double t = 1.3;
  double u1, u2;
  mat4 h;
  // la = 2: tpr2(2) = P3 P4.
  d.k.la = 2;
  response::matrix2(d.m, d.k, t, u1, u2, -0.7, h);
  mat4 p3, p4;
  response::prod8(p3, t, d.m.thick(3), d.m.aanu(3), d.m.ee(3), d.k.slp(3));
  response::prod8(p4, t, d.m.thick(4), d.m.aanu(4), d.m.ee(4), d.k.slp(4));
  response::naiseki(p3, p4);
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(d.k.tpr2(2, r, c), p3(r, c));
  }
  // la = 3 is two layers above the half-space: tpr2(3) is not written.
  d.k.tpr2(3, 1, 1) = 12345;
  d.k.la = 3;
  response::matrix2(d.m, d.k, t, u1, u2, -0.7, h);
  EXPECT_EQ(d.k.tpr2(3, 1, 1), 12345);
}

TEST(prod8, without_slip_is_scaled_transfer_of_the_state_matrix) {
  // exp(-t h) S(0) S(h)^-1 from prod5 and prod6.
  const double t = 1.7, h = 0.6, nu = 0.35, E = 2500;
  mat4 p, s0, v;
  response::prod8(p, t, h, nu, E, 0);
  response::prod5(s0, t, 0, nu, E);
  response::prod6(v, t, h, nu, E);
  response::naiseki(s0, v);
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE(r * 10 + c);
      EXPECT_NEAR(p(r, c), s0(r, c), 1e-12 * std::max(1.0, std::fabs(s0(r, c))));
    }
  }
}

TEST(prod6, is_scaled_inverse_of_the_state_matrix) {
  const double t = 2.1, h = 0.45, nu = 0.4, E = 800;
  mat4 v, s;
  response::prod6(v, t, h, nu, E);
  response::prod5(s, t, h, nu, E);
  response::naiseki(v, s);
  const double scale = std::exp(-t * h);
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE(r * 10 + c);
      EXPECT_NEAR(v(r, c), r == c ? scale : 0.0, 1e-12);
    }
  }
}

TEST(prod7, without_slip_is_the_state_matrix_at_the_top) {
  const double t = 0.8, nu = 0.45, E = 50;
  mat4 h, s;
  response::prod7(h, t, nu, E, 0);
  response::prod5(s, t, 0, nu, E);
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE(r * 10 + c);
      EXPECT_NEAR(h(r, c), s(r, c), 1e-13 * std::max(1.0, std::fabs(s(r, c))));
    }
  }
}

TEST(naiseki, product_may_alias_its_factor) {
  mat4 a;
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 4; ++c) a(r, c) = r + 2 * c - (r == c ? 3 : 0);
  }
  mat4 expected;
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 4; ++c) {
      for (int k = 1; k <= 4; ++k) expected(r, c) += a(r, k) * a(k, c);
    }
  }
  response::naiseki(a, a);
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(a(r, c), expected(r, c));
  }
}

}  // namespace
