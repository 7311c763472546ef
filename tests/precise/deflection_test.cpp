// The deflection-only evaluation: u_z alone, with the bits of the full one.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/analyse.h"
#include "model/input_model.h"
#include "model/inputdata.h"
#include "model/result_arrays.h"
#include "precise/load_response.h"
#include "precise/precise_pass.h"
#include "response/kernel_state.h"

namespace {

using model::base_kind;

// One named profile that the tests turn into a model; the name goes to SCOPED_TRACE so a failing
// point can be traced to its profile.
struct deflection_case {
  std::string name;
  model::input_model in;
};

// Builds the model without points; the caller fills in.points afterwards. The argument nol
// overwrites that field in every load, so the same load records can serve cases with different
// values of it.
model::input_model make(std::vector<model::layer_record> layers, int nol,
                        std::vector<model::load_record> loads, base_kind base) {
  model::input_model in;
  in.title = "DEFLECTION";
  in.layers = std::move(layers);
  for (model::load_record& l : loads) l.nol = nol;
  in.loads = std::move(loads);
  in.base = base;
  return in;
}

// Points of a profile whose layer tops lie at `tops` (mm, the last layer's
// top last): surface columns inside, at the edge of and outside the load,
// just below the surface, both sides of every interface, mid-layer and deep
// in the last layer, each depth at several offsets (depth terms shared).
std::vector<model::point_record> points_for(const std::vector<double>& tops, double deep) {
  std::vector<model::point_record> p;
  for (const double x : {0.0, 150.0, 300.0, 900.0}) p.push_back({1, x, 0, 0});
  for (const double x : {0.0, 200.0}) p.push_back({1, x, 50, 5});
  for (std::size_t i = 1; i < tops.size(); ++i) {
    // Layers count from 1 but tops from 0, so tops[i] is the bottom of layer i and the top of
    // layer i + 1. With tops {0, 150, 400, 700} and i = 1, layers 1 and 2 meet at 150 and the
    // mid-layer point lies at 75.
    const int above = static_cast<int>(i), below = above + 1;
    for (const double x : {0.0, 250.0}) {
      p.push_back({above, x, 0, tops[i]});
      p.push_back({below, x, 0, tops[i]});
      p.push_back({above, x, 100, 0.5 * (tops[i - 1] + tops[i])});
    }
  }
  const int last = static_cast<int>(tops.size());
  for (const double x : {0.0, 600.0}) p.push_back({last, x, 0, deep});
  return p;
}

// The tops given to points_for must be the running sums of the layer thicknesses, as 150, 150 +
// 250 = 400 and 400 + 300 = 700 in the first case. Together the cases use nol 1, 2 and 3 and three
// kinds of base. Their order matters, since a later test picks one by index.
std::vector<deflection_case> cases() {
  std::vector<deflection_case> c;
  const model::load_record single{3, 50, 150, 0, 0};
  const std::vector<model::load_record> dual{{3, 25, 110, -170, 0}, {3, 25, 110, 170, 0}};
  {
    model::input_model in = make({{5000, 0.35, 150, 0}, {300, 0.35, 250, 0}, {150, 0.4, 300, 0}, {60, 0.45, 0, 0}},
                                 3, dual, base_kind::halfspace);
    in.points = points_for({0, 150, 400, 700}, 1500);
    c.push_back({"bonded, uniform, dual wheels", in});
  }
  {
    model::input_model in = make({{3000, 0.35, 120, 0.3}, {400, 0.4, 200, 0.6}, {80, 0.45, 0, 0}}, 2, {single},
                                 base_kind::halfspace);
    in.points = points_for({0, 120, 320}, 900);
    c.push_back({"slipping interfaces, parabolic", in});
  }
  {
    // With a rigid base the last layer has a real thickness: 100 + 250 + 1200 = 1550 puts the
    // deepest points exactly on the base.
    model::input_model in = make({{4000, 0.35, 100, 0}, {250, 0.4, 250, 0.2}, {100, 0.45, 1200, 0}}, 1, dual,
                                 base_kind::rigid_bonded);
    in.points = points_for({0, 100, 350}, 1550);  // 1550: on the base
    c.push_back({"rigid bonded base, rigid plates", in});
  }
  {
    model::input_model in = make({{2500, 0.35, 180, 0.4}, {120, 0.45, 900, 0}}, 3, {single, {3, 40, 150, 0, 600}},
                                 base_kind::rigid_smooth);
    in.points = points_for({0, 180}, 700);
    c.push_back({"rigid smooth base, two loads apart", in});
  }
  {
    model::input_model in = make({{200, 0.4, 0, 0}}, 3, {single}, base_kind::halfspace);
    in.points = {{1, 0, 0, 0}, {1, 150, 0, 0}, {1, 400, 0, 0}, {1, 0, 0, 5}, {1, 300, 0, 300}};
    c.push_back({"lone half-space", in});
  }
  return c;
}

// Adapts the counted pass to the signature engine::analyse takes. The work counts are dropped, and
// threads is captured by value, so the callable may outlive this call.
engine::kernel_pass full_pass(int threads) {
  return [threads](const model::dyn_array& m, int j, double maxrad, model::mat1<double>& dst1,
                   model::vec1<double>& dssv) {
    response::work_counts counts;
    precise::kernel_pass_counted(m, j, maxrad, dst1, dssv, counts, threads);
  };
}

// Comparing patterns is stricter than ==: 0.0 and -0.0 differ, while a NaN equals a NaN of the
// same pattern.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(deflection_only, uz_has_the_bits_of_the_full_evaluation) {
  // The engine's value table has its own column order; in the rows of a kernel pass, used by the
  // tests below, u_z is entry 3.
  constexpr int uz = 6;  // values column
  for (const deflection_case& c : cases()) {
    SCOPED_TRACE(c.name);
    engine::compute_options full_opt;
    full_opt.threads = 1;
    const engine::responses full = engine::analyse(c.in, full_pass(1), full_opt);
    engine::compute_options opt;
    opt.threads = 1;
    opt.principal = false;
    // Twice, and on several threads: kept workspaces of either kind of call
    // serve the other without changing a bit.
    for (const int threads : {1, 1, 3}) {
      const engine::responses got = engine::analyse(c.in, precise::deflection_pass(threads), opt);
      ASSERT_EQ(got.values.rows(), full.values.rows());
      for (int k = 1; k <= full.values.rows(); ++k) {
        EXPECT_EQ(bits(got.values(k, uz)), bits(full.values(k, uz)))
            << "point " << k << ": " << got.values(k, uz) << " vs " << full.values(k, uz);
      }
    }
    // The first full result dates from before the deflection runs, so comparing every column here
    // shows whether those runs left anything behind that alters a later full one.
    const engine::responses again = engine::analyse(c.in, full_pass(1), full_opt);
    for (int k = 1; k <= full.values.rows(); ++k) {
      for (int col = 1; col <= engine::value_columns; ++col) {
        EXPECT_EQ(bits(again.values(k, col)), bits(full.values(k, col))) << k << " " << col;
      }
    }
  }
}

TEST(deflection_only, the_pass_leaves_the_other_entries_zero_and_does_less) {
  // The slipping, parabolic case has a single load, so the calls for load 1 cover it entirely.
  model::input_model in = cases()[1].in;
  model::dyn_array m;
  model::result_arrays r;
  double maxrad = 0;
  model::build_model(in, m, r, maxrad);
  model::mat1<double> full(m.nmp, 10), uz(m.nmp, 10);
  model::vec1<double> full_ev(m.nmp), uz_ev(m.nmp);
  response::work_counts full_counts, uz_counts;
  // Kept workspaces are dropped before each call so that both counts start from nothing. Otherwise
  // the second call could reuse work of the first and count less for that reason alone.
  precise::release_kept_workspaces();
  precise::kernel_pass_counted(m, 1, maxrad, full, full_ev, full_counts, 1);
  precise::release_kept_workspaces();
  precise::kernel_pass_counted(m, 1, maxrad, uz, uz_ev, uz_counts, 1, precise::integrals::deflection);
  for (int k = 1; k <= m.nmp; ++k) {
    EXPECT_EQ(bits(uz(k, 3)), bits(full(k, 3))) << k;
    for (int c = 1; c <= 9; ++c) {
      if (c != 3) {
        EXPECT_EQ(uz(k, c), 0) << k << " " << c;
      }
    }
    EXPECT_EQ(uz_ev(k), 0) << k;
  }
  // Only the integrand evaluations must drop strictly; u_z alone may still need as many nodes and
  // layer solutions as the full set.
  EXPECT_LT(uz_counts.integrand_evaluations, full_counts.integrand_evaluations);
  EXPECT_LE(uz_counts.point_nodes, full_counts.point_nodes);
  EXPECT_LE(uz_counts.layer_solutions, full_counts.layer_solutions);
}

TEST(deflection_only, one_workspace_alternating_both_kinds_of_call) {
  // The same point evaluated for u_z alone, in full and again alone in one
  // workspace: node records, J0 (and J1) of the distance and depth terms
  // kept by one kind of call serve the other, with the bits of a fresh
  // workspace. Every model, both loads where there are two.
  for (const deflection_case& c : cases()) {
    SCOPED_TRACE(c.name);
    model::dyn_array m;
    model::result_arrays r;
    double maxrad = 0;
    model::build_model(c.in, m, r, maxrad);
    // Declared outside both loops, so each point also meets what earlier points and the previous
    // load left in it.
    precise::workspace w;
    w.share_depth = true;
    for (int j = 1; j <= m.nlds; ++j) {
      for (int k = 1; k <= m.nmp; ++k) {
        SCOPED_TRACE(testing::Message() << "load " << j << " point " << k);
        // The reference is computed without w, so nothing kept there can reach it. Both states get
        // the same scalars and mtd, which leaves the workspace and the chosen integrals as the
        // only differences.
        response::kernel_state fresh(m);
        response::set_call_scalars(m, j, k, maxrad, fresh);
        fresh.mtd = 2;
        model::vec1<double> want;
        precise::load_response(m, fresh, want);
        // This order crosses both transitions: the full call must add what the narrow one did not
        // keep, and the last narrow call must ignore the extra that the full one left.
        for (const precise::integrals which :
             {precise::integrals::deflection, precise::integrals::all, precise::integrals::deflection}) {
          response::kernel_state ks(m);
          response::set_call_scalars(m, j, k, maxrad, ks);
          ks.mtd = 2;
          model::vec1<double> got;
          precise::load_response(m, ks, got, w, which);
          for (int e = 1; e <= 10; ++e) {
            // A full call must match all ten entries; a deflection call must match entry 3 and
            // hold positive zero elsewhere, since bits would reject -0.0.
            const double expect = which == precise::integrals::all || e == 3 ? want(e) : 0.0;
            EXPECT_EQ(bits(got(e)), bits(expect)) << "entry " << e;
          }
        }
      }
    }
  }
}

}  // namespace
