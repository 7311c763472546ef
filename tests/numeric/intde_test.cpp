#include "numeric/intde.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <vector>

namespace {

constexpr double pi = std::numbers::pi;

// The table the load response builds.
const std::vector<double>& kernel_table() {
  static const std::vector<double> w = [] {
    std::vector<double> t;
    numeric::intdeoini(10000, 2.22507385851e-308, 1.0e-8, t);
    return t;
  }();
  return w;
}

struct outcome {
  double result = 0;
  double error = 0;
  long evaluations = 0;
};

template <class F>
outcome integrate(const F& f, double frequency = 1.0,
                  const std::vector<double>& w = kernel_table()) {
  outcome o;
  auto counted = [&](double x) {
    ++o.evaluations;
    return f(x);
  };
  numeric::intdeo(counted, 0.0, frequency, w, o.result, o.error);
  return o;
}

TEST(intdeoini, header_of_the_kernel_table) {
  const auto& w = kernel_table();
  ASSERT_EQ(w.size(), 10000u);
  EXPECT_EQ(w[0], 5016);
  EXPECT_EQ(w[1], 9);
  EXPECT_EQ(w[2], 78);
  EXPECT_EQ(w[3], 100);
  EXPECT_EQ(w[4], 1.0e-8);
  EXPECT_NEAR(w[5], 3.16228e-5, 1e-10);
}

TEST(intdeoini, smoothing_weights_are_binomial) {
  // Cumulative and single binomial coefficients of order 8, times pi / 256.
  constexpr int cumulative[9] = {256, 255, 247, 219, 163, 93, 37, 9, 1};
  constexpr int binomial[9] = {1, 8, 28, 56, 70, 56, 28, 8, 1};
  const auto& w = kernel_table();
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(w[6 + 2 * i], pi * cumulative[i] / 256);
    EXPECT_DOUBLE_EQ(w[7 + 2 * i], pi * binomial[i] / 256);
  }
  EXPECT_EQ(w[6], pi);
  EXPECT_EQ(w[7], pi / 256);
}

TEST(intdeoini, central_node) {
  const auto& w = kernel_table();
  EXPECT_NEAR(w[24], 3.742889, 1e-6);
  EXPECT_NEAR(w[25], 1.190603, 1e-6);
  EXPECT_EQ(w[26], pi / 2);
}

TEST(intdeoini, first_block_keeps_one_zero_triple_of_slack) {
  // 25 nodes from index 27; the block of 78 entries ends with an unwritten
  // triple, which must read as zero.
  const auto& w = kernel_table();
  for (int j = 27; j <= 99; j += 3) {
    SCOPED_TRACE(j);
    EXPECT_GT(w[j], 0);
  }
  EXPECT_EQ(w[102], 0);
  EXPECT_EQ(w[103], 0);
  EXPECT_EQ(w[104], 0);
  EXPECT_GT(w[105], 0);  // first node of the second level
}

TEST(intdeo, sinc_integral_is_half_pi) {
  const outcome o = integrate([](double x) { return std::sin(x) / x; });
  EXPECT_NEAR(o.result, pi / 2, 4e-10);
  EXPECT_GT(o.error, 3e-8);
  EXPECT_LT(o.error, 1e-7);
}

TEST(intdeo, damped_cosine_is_half_pi_over_e) {
  const outcome o = integrate([](double x) { return std::cos(x) / (1 + x * x); });
  EXPECT_NEAR(o.result, pi / (2 * std::numbers::e), 1e-10);
  EXPECT_GT(o.error, 0);
}

TEST(intdeo, frequency_scales_the_half_period) {
  const outcome o = integrate([](double x) { return std::sin(3 * x) / x; }, 3.0);
  EXPECT_NEAR(o.result, pi / 2, 1e-9);
  EXPECT_GT(o.error, 0);
}

TEST(intdeo, negative_frequency_is_its_magnitude) {
  auto sinc = [](double x) { return std::sin(x) / x; };
  auto lorentz = [](double x) { return std::cos(2 * x) / (1 + x * x); };
  const outcome a = integrate(sinc, 1.0), b = integrate(sinc, -1.0);
  EXPECT_EQ(a.result, b.result);
  EXPECT_EQ(a.error, b.error);
  const outcome c = integrate(lorentz, 2.0), d = integrate(lorentz, -2.0);
  EXPECT_EQ(c.result, d.result);
  EXPECT_EQ(c.error, d.error);
}

TEST(intdeo, negative_tail_is_smoothed_as_far_as_a_positive_one) {
  // A slowly decaying tail without sign changes: the smoothed tail sum is
  // large and, for the negated integrand, negative. Its magnitude decides
  // whether to sum further, so the two integrals mirror each other exactly.
  auto f = [](double x) {
    const double y = 1 + x;
    return 1 / (y * y * y * y);
  };
  const outcome pos = integrate(f);
  const outcome neg = integrate([&](double x) { return -f(x); });
  EXPECT_NEAR(pos.result, 1.0 / 3, 1e-6);
  EXPECT_NEAR(neg.result, -1.0 / 3, 1e-6);
  EXPECT_EQ(neg.result, -pos.result);
  EXPECT_EQ(neg.error, pos.error);
  EXPECT_EQ(neg.evaluations, pos.evaluations);
}

TEST(intdeo, exhausted_table_reports_negative_error) {
  // Room for the first level only: no second level to compare with.
  std::vector<double> small;
  numeric::intdeoini(120, 2.22507385851e-308, 1.0e-8, small);
  const outcome o = integrate([](double x) { return std::sin(x) / x; }, 1.0, small);
  EXPECT_LT(o.error, 0);
  EXPECT_NEAR(o.result, pi / 2, 1e-7);

  // A jump defeats the refinement on the full table too.
  const outcome step = integrate([](double x) { return x < 1 ? 1.0 : 0.0; });
  EXPECT_LT(step.error, 0);
  EXPECT_NEAR(step.result, 1.0, 0.01);
}

}  // namespace

TEST(intdeo_nodes, ids_name_one_abscissa_and_the_sum_is_intdeo_s) {
  // Integrands that stop at different levels and tail lengths: every id
  // stands for one x throughout, and the nodes and the result are intdeo's.
  const std::vector<double>& w = kernel_table();
  std::map<int, double> x_of;
  const auto cases = {+[](double x) { return std::sin(x) / x; },
                      +[](double x) { return std::exp(-x) * std::cos(x); },
                      +[](double x) { return std::sin(x) / (x * x + 0.01); },
                      +[](double x) { return std::cos(x) / std::sqrt(x + 1e-3); },
                      // Grows without bound: every level of the table, long tails.
                      +[](double x) { return std::sin(x) * std::sqrt(x); }};
  const long long bound = numeric::intdeo_id_bound(w);
  for (auto f : cases) {
    std::vector<double> plain_nodes;
    std::vector<double> id_nodes;
    outcome plain;
    numeric::intdeo(
        [&](double x) {
          plain_nodes.push_back(x);
          return f(x);
        },
        0.0, 1.0, w, plain.result, plain.error);
    outcome named;
    numeric::intdeo_nodes(
        [&](double x, int id) {
          id_nodes.push_back(x);
          EXPECT_GE(id, 0);
          EXPECT_LT(id, bound);
          const auto [it, fresh] = x_of.try_emplace(id, x);
          if (!fresh) {
            EXPECT_EQ(std::memcmp(&it->second, &x, sizeof x), 0) << "id " << id;
          }
          return f(x);
        },
        0.0, 1.0, w, named.result, named.error);
    EXPECT_EQ(id_nodes, plain_nodes);
    EXPECT_EQ(std::memcmp(&named.result, &plain.result, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&named.error, &plain.error, sizeof(double)), 0);
  }
}
