#include "precise/load_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

#include "precise/precise_pass.h"
#include "precise_fixtures.h"
#include "response/kernel_state.h"
#include "response/load_response.h"

namespace {

using fixtures::all_finite;
using fixtures::family_error;
using fixtures::place;
using fixtures::profile;
using response::kernel_state;

// Two layers, the lower interface slipping (rate 0.3), over a half-space.
model::dyn_array pavement(int nol) {
  return profile({{3000, 0.35, 0.15, 0}, {300, 0.4, 0.30, 0.3}, {50, 0.45, 0, 0}}, nol);
}

model::vec1<double> precise_response(const model::dyn_array& m, kernel_state& k) {
  model::vec1<double> resp;
  precise::load_response(m, k, resp);
  return resp;
}

model::vec1<double> kernel_response(const model::dyn_array& m, kernel_state& k) {
  model::vec1<double> resp;
  response::load_response(m, k, resp);
  return resp;
}

struct deep_case {
  int la;
  double r, zz;  // m; zz more than 0.1 m below the top of layer la
};
constexpr deep_case deep_points[] = {{1, 0.0, 0.12},  {1, 0.15, 0.13}, {2, 0.0, 0.2},
                                     {2, 0.2, 0.15},  {2, 0.5, 0.28},  {3, 0.0, 0.3},
                                     {3, 0.15, 0.12}, {3, 0.4, 1.0}};

TEST(load_response, agrees_with_the_kernel_at_ordinary_points) {
  for (int nol = 1; nol <= 3; ++nol) {
    const model::dyn_array m = pavement(nol);
    for (const deep_case& c : deep_points) {
      SCOPED_TRACE(testing::Message() << "nol " << nol << " layer " << c.la << " r " << c.r
                                      << " zz " << c.zz);
      kernel_state k(m);
      place(k, 0.15, 0.7, 0.2, c.r, c.zz, c.la);
      const model::vec1<double> want = kernel_response(m, k);
      const model::vec1<double> got = precise_response(m, k);
      EXPECT_LE(family_error(got, want), 1e-10);
      EXPECT_EQ(got(2), 0);
      EXPECT_EQ(got(7), 0);
      EXPECT_EQ(got(9), 0);
    }
  }
}

TEST(load_response, centre_deflection_of_a_lone_half_space) {
  // Surface centre of a single half-space: the closed form alone.
  constexpr double a = 0.15, p = 0.7, E = 300, nu = 0.35;
  constexpr double factor[4] = {0, std::numbers::pi / 2, 8.0 / 3, 2};
  for (int nol = 1; nol <= 3; ++nol) {
    SCOPED_TRACE(nol);
    const model::dyn_array m = profile({{E, nu, 0, 0}}, nol);
    kernel_state k(m);
    place(k, a, p, a, 0, 0, 1);
    const model::vec1<double> got = precise_response(m, k);
    const double want = factor[nol] * p * a * (1 - nu * nu) / E;
    EXPECT_NEAR(got(3), want, 1e-15 * want);
  }
}

// Surface points of the pavement inside, at the edge of and outside the load.
TEST(load_response, surface_points_are_finite_and_consistent) {
  constexpr double a = 0.15, p = 0.7;
  for (int nol = 1; nol <= 3; ++nol) {
    const model::dyn_array m = pavement(nol);
    const double E = m.ee(1), nu = m.aanu(1);
    for (double r : {0.0, 0.05, 0.14, 0.15, 0.16, 0.3, 0.6}) {
      SCOPED_TRACE(testing::Message() << "nol " << nol << " r " << r);
      kernel_state k(m);
      place(k, a, p, a, r, 0, 1);
      const model::vec1<double> got = precise_response(m, k);
      ASSERT_TRUE(all_finite(got));
      EXPECT_EQ(got(8), 0);  // tau_rz
      const double x = r / a;
      if (nol == 3) {
        EXPECT_EQ(got(6), x < 1 ? -p : (x == 1 ? -p / 2 : 0));
      }
      if (nol == 2) {
        EXPECT_NEAR(got(6), x < 1 ? -2 * p * (1 - x * x) : 0, 1e-15);
      }
      if (nol == 1 && x == 1) {
        // The edge value is taken 1 mm inside, as the run's surface table does.
        EXPECT_NEAR(got(6), p * a / (-2 * std::sqrt(a * a - (r - 0.001) * (r - 0.001))), 1e-12);
        continue;
      }
      const double stress = std::fmax(std::fabs(got(4)), std::fmax(std::fabs(got(5)), std::fabs(got(6))));
      // Hooke's law of the top layer.
      EXPECT_NEAR(got(4) + got(5) + got(6), E / (1 - 2 * nu) * got(10), 1e-8 * stress);
      if (r > 0) {
        EXPECT_NEAR((got(5) - nu * (got(4) + got(6))) / E, got(1) / r,
                    1e-8 * stress / E);
      } else {
        EXPECT_EQ(got(1), 0);
        EXPECT_NEAR(got(4), got(5), 1e-12 * stress);
      }
    }
  }
}

TEST(load_response, surface_under_three_slipping_interfaces_is_smooth) {
  // Slip rate 0.9 at three interfaces: the surface profile is finite, its
  // second differences small, and it is the limit of points 1 um deep.
  constexpr double a = 0.15, p = 0.7;
  const model::dyn_array m = profile(
      {{3000, 0.35, 0.15, 0.9}, {1000, 0.4, 0.2, 0.9}, {300, 0.4, 0.3, 0.9}, {50, 0.45, 0, 0}}, 3);
  std::vector<model::vec1<double>> row;
  const double step = 0.015;
  for (int i = 0; i <= 8; ++i) {  // inside the load, r = 0 .. 0.12 m
    kernel_state k(m);
    place(k, a, p, a, i * step, 0, 1);
    row.push_back(precise_response(m, k));
    ASSERT_TRUE(all_finite(row.back()));
  }
  const model::vec1<double>& centre = row[0];
  const double disp = std::fabs(centre(3));
  const double stress = std::fabs(centre(4));
  for (int i = 1; i + 1 < static_cast<int>(row.size()); ++i) {
    SCOPED_TRACE(i);
    for (int c : {1, 3}) {
      EXPECT_LE(std::fabs(row[i - 1](c) - 2 * row[i](c) + row[i + 1](c)), 1e-2 * disp);
    }
    for (int c : {4, 5, 10}) {
      const double scale = c == 10 ? std::fabs(centre(10)) : stress;
      EXPECT_LE(std::fabs(row[i - 1](c) - 2 * row[i](c) + row[i + 1](c)), 2e-2 * scale);
    }
  }
  for (double r : {0.0, 0.09, 0.3}) {
    SCOPED_TRACE(r);
    kernel_state k(m);
    place(k, a, p, a, r, 0, 1);
    const model::vec1<double> on = precise_response(m, k);
    place(k, a, p, a, r, 1e-6, 1);
    const model::vec1<double> below = precise_response(m, k);
    EXPECT_LE(family_error(below, on), 1e-4);
  }
}

TEST(load_response, thin_top_layer_is_continuous_across_its_bonded_bottom) {
  // A 10 mm surfacing: its bottom (top-layer path, half-space subtracted) and
  // the top of the base (undamped path) are the same material points.
  constexpr double a = 0.15, p = 0.7;
  for (int nol = 1; nol <= 3; ++nol) {
    const model::dyn_array m =
        profile({{5000, 0.35, 0.01, 0}, {500, 0.4, 0.2, 0}, {60, 0.45, 0, 0}}, nol);
    for (double r : {0.0, 0.1, 0.15, 0.25}) {
      SCOPED_TRACE(testing::Message() << "nol " << nol << " r " << r);
      kernel_state k(m);
      place(k, a, p, a, r, 0.01, 1);
      const model::vec1<double> above = precise_response(m, k);
      place(k, a, p, a, r, 0, 2);
      const model::vec1<double> below = precise_response(m, k);
      ASSERT_TRUE(all_finite(above) && all_finite(below));
      const double disp = std::fmax(std::fabs(below(1)), std::fabs(below(3)));
      const double stress = std::fmax(std::fabs(below(6)), std::fabs(below(8)));
      EXPECT_NEAR(above(1), below(1), 1e-7 * disp);
      EXPECT_NEAR(above(3), below(3), 1e-7 * disp);
      EXPECT_NEAR(above(6), below(6), 1e-6 * stress);
      EXPECT_NEAR(above(8), below(8), 1e-6 * stress);
    }
  }
}

// A model state with one load and a few points, as the input reader leaves it.
model::dyn_array one_load_run(int nol) {
  model::dyn_array m = pavement(nol);
  m.nlds = 1;
  m.nmp = 5;
  m.pp.resize(1);
  m.radius.resize(1);
  m.pp(1) = 0.7;
  m.radius(1) = 0.15;
  m.rr.resize(1, m.nmp);
  m.zz.resize(m.nmp);
  m.layn.resize(m.nmp);
  const double r[5] = {0, 0.15, 0.1, 0.3, 0};
  const double zz[5] = {0, 0, 0.05, 0.02, 0.4};
  const int la[5] = {1, 1, 1, 2, 3};
  for (int k = 1; k <= m.nmp; ++k) {
    m.rr(1, k) = r[k - 1];
    m.zz(k) = zz[k - 1];
    m.layn(k) = la[k - 1];
  }
  return m;
}

// Columns of points at shared distances from the axis (J0 and J1 kept from
// point to point), at every kind of depth, the same depths in every column
// (depth terms kept) and in two layers, under a second load too.
model::dyn_array column_run(int nol) {
  model::dyn_array m = pavement(nol);
  m.nlds = 2;
  m.pp.resize(2);
  m.radius.resize(2);
  m.pp(1) = 0.7;
  m.radius(1) = 0.15;
  m.pp(2) = 0.5;
  m.radius(2) = 0.1;
  const double r[] = {0, 0.2, 0.45};
  const double zz[] = {0, 0.05, 0.14, 0.05, 0.25, 0.14};
  const int la[] = {1, 1, 1, 2, 2, 3};
  m.nmp = 3 * 6;
  m.rr.resize(2, m.nmp);
  m.zz.resize(m.nmp);
  m.layn.resize(m.nmp);
  int k = 0;
  for (const double x : r) {
    for (int d = 0; d < 6; ++d) {
      ++k;
      m.rr(1, k) = x;
      m.rr(2, k) = x + 0.1;
      m.zz(k) = zz[d];
      m.layn(k) = la[d];
    }
  }
  return m;
}

struct pass_rows {
  model::mat1<double> dst1;
  model::vec1<double> dssv;
};

pass_rows extended_pass(const model::dyn_array& m, int j, int threads) {
  pass_rows p{model::mat1<double>(m.nmp, 10), model::vec1<double>(m.nmp)};
  response::work_counts counts;
  precise::kernel_pass_counted(m, j, 0.15, p.dst1, p.dssv, counts, threads);
  return p;
}

void expect_same_rows(const pass_rows& got, const pass_rows& want, int nmp) {
  for (int k = 1; k <= nmp; ++k) {
    for (int c = 1; c <= 9; ++c) EXPECT_EQ(got.dst1(k, c), want.dst1(k, c)) << k << " " << c;
    EXPECT_EQ(got.dssv(k), want.dssv(k)) << k;
  }
}

TEST(kernel_pass_extended, equals_one_call_per_point_bit_for_bit) {
  // What a thread keeps from point to point and load to load (layer
  // solutions, Bessel values at a shared distance) changes no value.
  for (int nol = 1; nol <= 3; ++nol) {
    for (const bool columns : {false, true}) {
      SCOPED_TRACE(testing::Message() << "nol " << nol << " columns " << columns);
      const model::dyn_array m = columns ? column_run(nol) : one_load_run(nol);
      for (int j = 1; j <= m.nlds; ++j) {
        model::mat1<double> dst1(m.nmp, 10);
        model::vec1<double> dssv(m.nmp);
        response::work_counts counts;
        precise::kernel_pass_counted(m, j, 0.15, dst1, dssv, counts);
        EXPECT_GT(counts.layer_solutions, 0);
        EXPECT_GT(counts.point_nodes, counts.layer_solutions);
        EXPECT_GT(counts.integrand_evaluations, counts.point_nodes);
        for (int k = m.nmp; k >= 1; --k) {
          kernel_state ks(m);
          place(ks, m.radius(j), m.pp(j), 0.15, m.rr(j, k), m.zz(k), m.layn(k));
          const model::vec1<double> one = precise_response(m, ks);
          for (int c = 1; c <= 9; ++c) EXPECT_EQ(dst1(k, c), one(c)) << j << " " << k << " " << c;
          EXPECT_EQ(dssv(k), one(10)) << j << " " << k;
        }
      }
    }
  }
}

TEST(kernel_pass_extended, any_thread_count_and_concurrent_callers_give_the_same_rows) {
  // Several callers at once, each on its own model and with its own team,
  // as an in-process front end calls the pass from several threads.
  const model::dyn_array models[] = {column_run(1), column_run(2), column_run(3)};
  std::vector<pass_rows> want;
  for (const model::dyn_array& m : models) want.push_back(extended_pass(m, 2, 1));
  for (const int threads : {2, 5}) {
    SCOPED_TRACE(threads);
    for (std::size_t i = 0; i < 3; ++i) {
      expect_same_rows(extended_pass(models[i], 2, threads), want[i], models[i].nmp);
    }
  }
  std::vector<pass_rows> got(6);
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < got.size(); ++c) {
    callers.emplace_back([&, c] { got[c] = extended_pass(models[c % 3], 2, 3); });
  }
  for (std::thread& t : callers) t.join();
  for (std::size_t c = 0; c < got.size(); ++c) {
    SCOPED_TRACE(c);
    expect_same_rows(got[c], want[c % 3], models[c % 3].nmp);
  }
}

TEST(load_response, a_kept_workspace_follows_a_changed_model_or_load) {
  // The same model object with another modulus (a fit's next trial), then
  // another pressure and radius: the kept node and depth records must not
  // serve.
  model::dyn_array m = column_run(3);
  precise::workspace w;
  w.share_depth = true;
  struct step {
    double E2, p, a;
  };
  const step steps[] = {{300, 0.7, 0.15}, {450, 0.7, 0.15}, {450, 0.5, 0.15}, {450, 0.5, 0.1}};
  for (const step& s : steps) {
    m.ee(2) = s.E2;
    for (int k = 1; k <= m.nmp; ++k) {
      SCOPED_TRACE(testing::Message() << "E2 " << s.E2 << " p " << s.p << " a " << s.a << " point " << k);
      kernel_state kept(m);
      place(kept, s.a, s.p, 0.15, m.rr(1, k), m.zz(k), m.layn(k));
      model::vec1<double> got;
      precise::load_response(m, kept, got, w);
      kernel_state fresh(m);
      place(fresh, s.a, s.p, 0.15, m.rr(1, k), m.zz(k), m.layn(k));
      const model::vec1<double> want = precise_response(m, fresh);
      for (int c = 1; c <= 10; ++c) EXPECT_EQ(got(c), want(c)) << c;
    }
  }
}

TEST(load_response, threads_give_the_sequential_values) {
  const model::dyn_array m = one_load_run(3);
  std::vector<model::vec1<double>> serial(static_cast<std::size_t>(m.nmp) + 1);
  std::vector<model::vec1<double>> parallel(serial.size());
  auto one = [&](int k, model::vec1<double>& out) {
    kernel_state ks(m);
    place(ks, 0.15, 0.7, 0.15, m.rr(1, k), m.zz(k), m.layn(k));
    precise::load_response(m, ks, out);
  };
  for (int k = 1; k <= m.nmp; ++k) one(k, serial[static_cast<std::size_t>(k)]);
  std::vector<std::thread> pool;
  for (int k = 1; k <= m.nmp; ++k) pool.emplace_back(one, k, std::ref(parallel[static_cast<std::size_t>(k)]));
  for (std::thread& t : pool) t.join();
  for (int k = 1; k <= m.nmp; ++k) {
    for (int c = 1; c <= 10; ++c) {
      EXPECT_EQ(parallel[static_cast<std::size_t>(k)](c), serial[static_cast<std::size_t>(k)](c));
    }
  }
}

}  // namespace
