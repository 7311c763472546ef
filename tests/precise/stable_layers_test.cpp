#include "precise/stable_layers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "precise_fixtures.h"
#include "response/kernel_state.h"
#include "response/layer.h"

namespace {

using fixtures::profile;
using response::layer_coefficients;

// Dimensionless worked example: h = thick / cr with cr = 1, and the
// compliance of the interface at the top of each layer given directly.
model::dyn_array worked_profile() {
  return profile({{3000, 0.35, 0.8, 0}, {800, 0.4, 1.5, 0}, {200, 0.45, 2.0, 0}, {50, 0.45, 0, 0}});
}

model::vec1<double> worked_compliances() {
  model::vec1<double> slp(4);
  slp(1) = 0;
  slp(2) = 0.02;
  slp(3) = 0.05;
  slp(4) = 0.01;
  return slp;
}

// State (U, W, Sz, Trz) at local depth z of layer j, and in size[r] the sum
// of the magnitudes of the terms of row r (the scale of its round-off).
struct layer_state {
  std::array<double, 5> s{}, size{};
  double operator[](int r) const { return s[static_cast<std::size_t>(r)]; }
};

layer_state state(const model::dyn_array& m, int j, double t, double z, const layer_coefficients& c) {
  response::mat4 S;
  response::prod5(S, t, z, m.aanu(j), m.ee(j));
  const double v[5] = {0, c.a, c.b, c.c, c.d};
  layer_state st;
  for (int r = 1; r <= 4; ++r) {
    for (int q = 1; q <= 4; ++q) {
      st.s[static_cast<std::size_t>(r)] += S(r, q) * v[q];
      st.size[static_cast<std::size_t>(r)] += std::fabs(S(r, q) * v[q]);
    }
  }
  return st;
}

TEST(stable_layers, worked_coefficient_example) {
  const model::dyn_array m = worked_profile();
  precise::stable_work w;
  std::vector<layer_coefficients> c;
  precise::stable_layers(m, worked_compliances(), 1.0, 0.9, -0.7, w, c);
  constexpr double want[5][4] = {{0, 0, 0, 0},
                                 {-7.14500e-5, -6.50360e-4, 9.55635e-4, 1.55298e-3},
                                 {-2.09098e-4, -4.38177e-4, 6.11575e-4, 1.77282e-3},
                                 {-1.40424e-4, -7.45033e-5, 2.71673e-4, 1.60265e-3},
                                 {0, 5.57206e-4, 0, 1.13327e-3}};
  for (int j = 1; j <= 4; ++j) {
    SCOPED_TRACE(j);
    const double got[4] = {c[j].a, c[j].b, c[j].c, c[j].d};
    for (int i = 0; i < 4; ++i) {
      if (want[j][i] == 0) {
        EXPECT_EQ(got[i], 0);
      } else {
        EXPECT_NEAR(got[i], want[j][i], 5e-6 * std::fabs(want[j][i]));
      }
    }
  }
  const layer_state s = state(m, 1, 0.9, 0, c[1]);
  EXPECT_NEAR(s[1], -7.21810e-4, 5e-10);
  EXPECT_NEAR(s[2], 2.50861e-3, 5e-9);
  EXPECT_NEAR(s[3], -0.7, 1e-14);
  EXPECT_NEAR(s[4], 0, 1e-14);
}

TEST(stable_layers, continuity_and_slip_at_every_interface) {
  // W, Sz and Trz are continuous; U above = U below - slp * Trz. Strong slip
  // (rates near 0.9) and t where the direct solution has lost its digits.
  const model::dyn_array m = worked_profile();
  model::vec1<double> slp = worked_compliances();
  for (int j = 2; j <= 4; ++j) slp(j) = 10 * slp(j);
  precise::stable_work w;
  std::vector<layer_coefficients> c;
  for (double t : {0.05, 0.9, 5.0, 20.0, 40.0}) {
    SCOPED_TRACE(t);
    precise::stable_layers(m, slp, 1.0, t, -0.7, w, c);
    const layer_state top = state(m, 1, t, 0, c[1]);
    EXPECT_NEAR(top[3], -0.7, 1e-12);
    EXPECT_NEAR(top[4], 0, 1e-12);
    for (int j = 1; j <= 3; ++j) {
      SCOPED_TRACE(j);
      const layer_state below = state(m, j + 1, t, 0, c[j + 1]);
      const layer_state above = state(m, j, t, m.thick(j), c[j]);
      // Displacements weigh E1 t against stresses, as in the solution's norm.
      const double wd = m.ee(1) * t;
      const double scale = std::fmax(std::fmax(wd * std::fabs(below[1]), wd * std::fabs(below[2])),
                                     std::fmax(std::fabs(below[3]), std::fabs(below[4])));
      EXPECT_NEAR(wd * above[2], wd * below[2], 1e-10 * scale);
      EXPECT_NEAR(above[3], below[3], 1e-10 * scale);
      EXPECT_NEAR(above[4], below[4], 1e-10 * scale);
      // U at the bottom of a thick layer sums terms that cancel, and the slip
      // term can exceed the state: U against the size of all its terms.
      const double slip = slp(j + 1) * below[4];
      const double terms = above.size[1] + below.size[1] + std::fabs(slp(j + 1)) * below.size[4];
      EXPECT_NEAR(above[1], below[1] - slip, 1e-10 * terms);
    }
  }
}

TEST(stable_layers, matches_the_direct_solution_at_small_t) {
  const model::dyn_array m = worked_profile();
  const model::vec1<double> slp = worked_compliances();
  response::kernel_state k(m);
  k.cr = 1;
  k.slp = slp;
  precise::stable_work w;
  std::vector<layer_coefficients> c;
  for (double t : {0.01, 0.1, 0.5}) {
    SCOPED_TRACE(t);
    precise::stable_layers(m, slp, 1.0, t, -0.7, w, c);
    for (int la = 1; la <= 4; ++la) {
      SCOPED_TRACE(la);
      k.la = la;
      const layer_coefficients d = response::solve_layers(m, k, t, -0.7);
      const double scale = std::fmax(std::fmax(std::fabs(d.a), std::fabs(d.b)),
                                     std::fmax(std::fabs(d.c), std::fabs(d.d)));
      EXPECT_NEAR(c[la].a, d.a, 1e-12 * scale);
      EXPECT_NEAR(c[la].b, d.b, 1e-12 * scale);
      EXPECT_NEAR(c[la].c, d.c, 1e-12 * scale);
      EXPECT_NEAR(c[la].d, d.d, 1e-12 * scale);
    }
  }
}

TEST(stable_layers, single_half_space_is_the_direct_solution) {
  const model::dyn_array m = profile({{50, 0.45, 0, 0}});
  model::vec1<double> slp(1);
  precise::stable_work w;
  std::vector<layer_coefficients> c;
  precise::stable_layers(m, slp, 1.0, 2.5, -0.7, w, c);
  response::mat4 h;
  response::prod7(h, 2.5, 0.45, 50, 0);
  const double det = h(3, 2) * h(4, 4) - h(3, 4) * h(4, 2);
  EXPECT_EQ(c[1].a, 0);
  EXPECT_EQ(c[1].c, 0);
  EXPECT_NEAR(c[1].b, -0.7 * h(4, 4) / det, 1e-15 * std::fabs(c[1].b));
  EXPECT_NEAR(c[1].d, -(-0.7 * h(4, 2) / det), 1e-15 * std::fabs(c[1].d));
}

TEST(stable_layers, large_t_with_strong_slip_stays_finite_and_meets_the_surface_conditions) {
  // Slip rate 0.99 at every interface, t up to where 2 t h is far beyond the
  // range of exp.
  const model::dyn_array m =
      profile({{3000, 0.35, 0.8, 0.99}, {800, 0.4, 1.5, 0.99}, {200, 0.45, 2.0, 0.99}, {50, 0.45, 0, 0}});
  model::vec1<double> slp(4);
  for (int j = 2; j <= 4; ++j) {
    slp(j) = (m.alfa(j - 1) * 1.0) / (1 - m.alfa(j - 1)) *
             ((m.aanu(j - 1) + 1) / m.ee(j - 1) + (m.aanu(j) + 1) / m.ee(j));
  }
  precise::stable_work w;
  std::vector<layer_coefficients> c;
  for (double t : {60.0, 300.0, 1000.0}) {
    SCOPED_TRACE(t);
    precise::stable_layers(m, slp, 1.0, t, -0.7, w, c);
    for (int j = 1; j <= 4; ++j) {
      EXPECT_TRUE(std::isfinite(c[j].a) && std::isfinite(c[j].b) && std::isfinite(c[j].c) &&
                  std::isfinite(c[j].d));
    }
    const layer_state top = state(m, 1, t, 0, c[1]);
    EXPECT_NEAR(top[3], -0.7, 1e-9);
    EXPECT_NEAR(top[4], 0, 1e-9);
  }
}

// Bonded: U = W = 0 at the base; smooth: W = Trz = 0.
struct base_case {
  model::base_kind base;
  int rows[2];
};
constexpr base_case bases[] = {{model::base_kind::rigid_bonded, {1, 2}},
                               {model::base_kind::rigid_smooth, {2, 4}}};

TEST(stable_layers, rigid_base_conditions_and_continuity_at_every_interface) {
  // The worked profile with strong slip, its last layer finite on the base:
  // a thin one at t up to 40 and a thick one (t h up to 300, where the
  // states at the base are still in range). Interfaces to 1e-10 of the
  // state as on the half-space (up to 1e-11 at t = 40 through this slip),
  // the base to round-off.
  model::vec1<double> slp = worked_compliances();
  for (int j = 2; j <= 4; ++j) slp(j) = 10 * slp(j);
  struct depth_case {
    double h;
    std::initializer_list<double> ts;
  };
  const depth_case depths[] = {{0.4, {0.01, 0.05, 0.9, 5.0, 20.0, 40.0}}, {25, {0.05, 1.0, 5.0, 12.0}}};
  precise::stable_work w;
  std::vector<layer_coefficients> c;
  for (const base_case& bc : bases) {
    for (const depth_case& dc : depths) {
      const model::dyn_array m = fixtures::on_base(worked_profile(), bc.base, dc.h);
      for (double t : dc.ts) {
        SCOPED_TRACE(testing::Message() << "base " << static_cast<int>(bc.base) << " h " << dc.h
                                        << " t " << t);
        precise::stable_layers(m, slp, 1.0, t, -0.7, w, c);
        const layer_state top = state(m, 1, t, 0, c[1]);
        EXPECT_NEAR(top[3], -0.7, 1e-12);
        EXPECT_NEAR(top[4], 0, 1e-12);
        const double wd = m.ee(1) * t;
        // Each condition against the largest weighted entry of the state there.
        auto scale_of = [&](const layer_state& s) {
          return std::fmax(std::fmax(wd * std::fabs(s[1]), wd * std::fabs(s[2])),
                           std::fmax(std::fabs(s[3]), std::fabs(s[4])));
        };
        for (int j = 1; j <= 3; ++j) {
          SCOPED_TRACE(j);
          const layer_state below = state(m, j + 1, t, 0, c[j + 1]);
          const layer_state above = state(m, j, t, m.thick(j), c[j]);
          const double scale = scale_of(below);
          EXPECT_NEAR(wd * above[2], wd * below[2], 1e-10 * scale);
          EXPECT_NEAR(above[3], below[3], 1e-10 * scale);
          EXPECT_NEAR(above[4], below[4], 1e-10 * scale);
          const double slip = slp(j + 1) * below[4];
          const double terms = above.size[1] + below.size[1] + std::fabs(slp(j + 1)) * below.size[4];
          EXPECT_NEAR(above[1], below[1] - slip, 1e-10 * terms);
        }
        // At the base the terms of a vanishing entry cancel: against their size.
        const layer_state bottom = state(m, 4, t, dc.h, c[4]);
        for (int r : bc.rows) {
          ASSERT_GT(bottom.size[r], 0);
          EXPECT_LE(std::fabs(bottom[r]), 1e-14 * bottom.size[r]) << "row " << r;
        }
      }
    }
  }
}

TEST(stable_layers, one_layer_on_a_rigid_base_is_the_closed_form_kernel_at_every_t_h) {
  // Surface deflection transform of one layer on the base, W(0) = c + d,
  // against the closed form: the thick-layer and large-t end included. The
  // scale is the half-space's W(0) at the same t: at small t h the layer's W
  // is O(t h) of it and carries the basis's round-off relative to that.
  constexpr double E = 200, nu = 0.4, q = -0.7;
  const double G = E / (2 * (1 + nu));
  model::vec1<double> slp(1);
  precise::stable_work w;
  std::vector<layer_coefficients> c;
  for (const base_case& bc : bases) {
    for (double h : {0.3, 40.0}) {
      const model::dyn_array m = fixtures::on_base(profile({{E, nu, 0, 0}}), bc.base, h);
      for (double x : {1e-4, 0.01, 0.3, 1.0, 3.0, 10.0, 40.0, 300.0, 3000.0}) {
        SCOPED_TRACE(testing::Message() << "base " << static_cast<int>(bc.base) << " h " << h
                                        << " t h " << x);
        const double t = x / h;
        precise::stable_layers(m, slp, 1.0, t, q, w, c);
        const double want = -q * fixtures::base_kernel(bc.base, x, nu) / (G * t);
        const layer_state top = state(m, 1, t, 0, c[1]);
        const double halfspace = std::fabs(q * (1 - nu) / (G * t));
        EXPECT_NEAR(top[2], want, 2e-14 * halfspace);
        EXPECT_NEAR(top[3], q, 1e-14);
      }
    }
  }
}

TEST(stable_layers, stopping_below_a_layer_gives_the_same_coefficients_down_to_it) {
  const model::dyn_array m = worked_profile();
  const model::dyn_array based = fixtures::on_base(m, model::base_kind::rigid_bonded, 2.5);
  precise::stable_work w;
  std::vector<layer_coefficients> all, part;
  for (const model::dyn_array* p : {&m, &based}) {
    for (const double t : {0.01, 0.9, 30.0}) {
      precise::stable_layers(*p, worked_compliances(), 1.0, t, -0.7, w, all);
      for (int deepest = 1; deepest < p->nlays; ++deepest) {
        SCOPED_TRACE(testing::Message() << "base " << (p == &based) << " t " << t << " deepest " << deepest);
        part.assign(all.size(), layer_coefficients{7, 7, 7, 7});
        precise::stable_layers(*p, worked_compliances(), 1.0, t, -0.7, w, part, deepest);
        for (int j = 1; j <= p->nlays; ++j) {
          const layer_coefficients& a = all[static_cast<std::size_t>(j)];
          const layer_coefficients& b = part[static_cast<std::size_t>(j)];
          const layer_coefficients want = j <= deepest ? a : layer_coefficients{7, 7, 7, 7};
          EXPECT_EQ(b.a, want.a) << j;
          EXPECT_EQ(b.b, want.b) << j;
          EXPECT_EQ(b.c, want.c) << j;
          EXPECT_EQ(b.d, want.d) << j;
        }
      }
    }
  }
}

}  // namespace
