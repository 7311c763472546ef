#include "response/cached_kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include "response/layer.h"
#include "response/load_response.h"
#include "tests/response/kernel_fixtures.h"

namespace {

using response::kernel_state;

using fixtures::place;
using fixtures::profile;

// Four layers over a half-space, two interfaces slipping.
model::dyn_array pavement(int nol) {
  return profile({{4000, 0.35, 0.10, 0},
                  {2500, 0.35, 0.25, 0.2},
                  {300, 0.40, 0.75, 0},
                  {150, 0.40, 0.50, 0.5},
                  {50, 0.45, 0, 0}},
                 nol);
}

struct point_case {
  const char* what;
  double r, zz;
  int la;
};

// Surface points inside, at the edge and outside the load; near-top and deep
// points; interfaces; the axis; points far from the load (the half-period
// sum, whose nodes have no id). Neighbours share their distance, so Bessel
// values carry over, and the surface points share their depth terms.
constexpr point_case points[] = {
    {"surface on the axis", 0.0, 0.0, 1},
    {"near-top on the axis", 0.0, 0.05, 1},
    {"deep on the axis", 0.0, 0.5, 3},
    {"surface inside", 0.075, 0.0, 1},
    {"surface at the edge", 0.15, 0.0, 1},
    {"top of layer 2 below the edge", 0.15, 0.0, 2},
    {"deep below the edge", 0.15, 0.2, 2},
    {"surface outside", 0.4, 0.0, 1},
    {"near-top in layer 3", 0.22, 0.1, 3},
    {"just below the top zone", 0.22, 0.1000001, 3},
    {"bottom of layer 4", 0.22, 0.5, 4},
    {"top of the half-space", 0.6, 0.0, 5},
    {"deep in the half-space", 0.6, 1.5, 5},
    {"surface far from the load", 100.0, 0.0, 1},  // summed over half periods
    {"near-top far from the load", 100.0, 0.05, 1},
    {"deep far from the load", 100.0, 1.5, 5},
};

struct load_case {
  int nol;
  double a, p, maxrad;
};

// All three pressure shapes, and a load smaller than the largest of its run.
constexpr load_case loads[] = {
    {3, 0.15, 0.7, 0.15},
    {2, 0.15, 0.7, 0.15},
    {1, 0.15, 0.7, 0.15},
    {3, 0.12, 0.66, 0.15},
};

TEST(cached_load_response, equals_load_response_bit_for_bit) {
  std::vector<double> table;
  response::kernel_de_table(table);
  for (const load_case& l : loads) {
    const model::dyn_array m = pavement(l.nol);
    kernel_state plain(m);
    kernel_state fast(m);
    place(fast, l.a, l.p, l.maxrad, 0, 0, 1);
    std::vector<int> layers;
    for (const point_case& c : points) layers.push_back(c.la);
    response::load_cache cache(m, response::load_key::of(m, fast), layers);
    response::cached_integrand f(m, cache);
    // Twice through: the second pass finds every layer solution made.
    for (int pass = 0; pass < 2; ++pass) {
      for (const point_case& c : points) {
        SCOPED_TRACE(testing::Message() << "nol " << l.nol << " a " << l.a << ": " << c.what);
        place(plain, l.a, l.p, l.maxrad, c.r, c.zz, c.la);
        place(fast, l.a, l.p, l.maxrad, c.r, c.zz, c.la);
        model::vec1<double> want;
        model::vec1<double> got;
        response::load_response(m, plain, want);
        response::cached_load_response(m, fast, table, f, got);
        ASSERT_EQ(got.size(), 10);
        EXPECT_EQ(std::memcmp(got.data(), want.data(), 10 * sizeof(double)), 0);
        EXPECT_EQ(fast.ncase2, plain.ncase2);
        EXPECT_EQ(fast.npolint, plain.npolint);
      }
    }
  }
}

TEST(cached_integrand, evaluates_as_often_as_f21_but_forms_each_t_once) {
  const model::dyn_array m = pavement(3);
  std::vector<double> table;
  response::kernel_de_table(table);
  kernel_state k(m);
  place(k, 0.15, 0.7, 0.15, 0.2, 0.05, 2);  // near the top of layer 2

  long evaluations = 0;
  std::set<double> distinct;
  model::vec1<double> resp;
  response::load_response_with(m, k, resp, [&](double t) {
    ++evaluations;
    distinct.insert(t);
    return response::f21(m, k, t);
  });

  response::load_cache cache(m, response::load_key::of(m, k), {2});
  response::cached_integrand f(m, cache);
  response::cached_load_response(m, k, table, f, resp);
  EXPECT_EQ(f.evaluations(), evaluations);
  EXPECT_EQ(f.point_nodes(), static_cast<long long>(distinct.size()));
  EXPECT_EQ(cache.solutions(), static_cast<long long>(distinct.size()));
  EXPECT_EQ(cache.layer_fixes(), cache.solutions());
  EXPECT_LT(4 * f.point_nodes(), f.evaluations());

  // Another point of the load needs no new layer solution for these nodes;
  // a layer that holds no point of the cache is refused.
  const long long made = cache.solutions();
  response::cached_load_response(m, k, table, f, resp);
  EXPECT_EQ(cache.solutions(), made);
  k.la = 3;
  EXPECT_THROW(response::cached_load_response(m, k, table, f, resp), std::invalid_argument);
}

TEST(load_cache, publishes_each_node_once_for_all_threads) {
  // Threads asking for the same nodes at once: each node is published once;
  // a thread that asks while it is being formed forms its own copy, which
  // it keeps for a node without id and drops for a node with one (all then
  // share the first placed). Every one is equal bit for bit to solve_layers
  // of each layer.
  const model::dyn_array m = pavement(3);
  kernel_state k(m);
  place(k, 0.15, 0.7, 0.15, 0, 0, 1);
  response::interface_compliances(m, k);
  response::load_cache cache(m, response::load_key::of(m, k), {1, 3, 5, 3});

  std::vector<double> nodes;
  for (int i = 1; i <= 300; ++i) nodes.push_back(0.01 * i * i);
  const auto id_of = [](std::size_t i) { return i % 2 == 0 ? static_cast<int>(i) : -1; };
  std::vector<std::vector<const response::load_cache::solution*>> seen(6);
  std::vector<std::deque<response::load_cache::solution>> spares(seen.size());
  std::vector<std::thread> pool;
  for (std::size_t w = 0; w < seen.size(); ++w) {
    pool.emplace_back([&, w] {
      kernel_state own = k;
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        seen[w].push_back(&cache.solution_at(m, own, nodes[i], id_of(i), spares[w]));
      }
    });
  }
  for (auto& t : pool) t.join();

  long long copies = 0;
  for (const auto& s : spares) copies += static_cast<long long>(s.size());
  EXPECT_GE(cache.copies(), copies);
  EXPECT_EQ(cache.solutions() - cache.copies(), static_cast<long long>(nodes.size()));
  EXPECT_EQ(cache.layer_fixes(), 3 * cache.solutions());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(nodes[i]);
    for (const int la : {1, 3, 5}) {
      k.la = la;
      const auto load = response::pressure_terms(m.nol, k.dp, k.ar, nodes[i]);
      const response::layer_coefficients want = response::solve_layers(m, k, nodes[i], load.q);
      for (const auto& s : seen) {
        if (id_of(i) >= 0) {
          EXPECT_EQ(s[i], seen[0][i]);
        }
        const response::layer_coefficients& got = s[i]->c[static_cast<std::size_t>(cache.slot(la))];
        EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0) << "layer " << la;
        EXPECT_EQ(std::memcmp(&s[i]->load.L, &load.L, sizeof load.L), 0);
      }
    }
  }
}

}  // namespace
