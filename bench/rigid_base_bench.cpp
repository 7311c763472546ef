// Cost of a rigid base in the extended kernel pass: the same pavement, its
// subgrade split into 1 m sublayers, on a rigid base (bonded, smooth) or on
// an elastic half-space at the same depth, with 30 points at and below the
// surface under one load, on one thread.
//
//   rigid_base_bench --benchmark_repetitions=N [...]   (N > 1: also the fastest)
//
// Counters per response (one load at one point): integrand evaluations and
// layer solutions. The solution benchmarks time the layer solution alone.
#include <benchmark/benchmark.h>

#include "model/dyn_array.h"
#include <algorithm>
#include <vector>

#include "precise/precise_pass.h"
#include "precise/stable_layers.h"

namespace {

// The fastest repetition: the host's other work only ever adds time.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// 150 mm and 300 mm over three 1 m sublayers of the subgrade, which rest
// on the base at 3.45 m or on a half-space of modulus E_below there.
model::dyn_array pavement(model::base_kind base, double E_below = 0) {
  model::dyn_array m;
  const double E[6] = {3000, 300, 60, 60, 60, E_below};
  const double nu[6] = {0.35, 0.4, 0.45, 0.45, 0.45, 0.45};
  const double thick[5] = {0.15, 0.3, 1, 1, 1};
  m.nlays = base == model::base_kind::halfspace ? 6 : 5;
  m.nol = 3;
  m.base = base;
  m.ee.resize(m.nlays);
  m.aanu.resize(m.nlays);
  m.alfa.resize(m.nlays);
  m.thick.resize(5);
  for (int j = 1; j <= m.nlays; ++j) {
    m.ee(j) = E[j - 1];
    m.aanu(j) = nu[j - 1];
  }
  for (int j = 1; j <= 5; ++j) m.thick(j) = thick[j - 1];
  // Points: five distances, each at the surface, in and at the tops of the
  // layers below.
  const double r[5] = {0, 0.15, 0.3, 0.6, 1.2};
  const double zz[6] = {0, 0.075, 0, 0.15, 0.5, 0.5};
  const int la[6] = {1, 1, 2, 2, 3, 5};
  m.nlds = 1;
  m.nmp = 30;
  m.pp.resize(1);
  m.radius.resize(1);
  m.pp(1) = 0.7;
  m.radius(1) = 0.15;
  m.rr.resize(1, m.nmp);
  m.zz.resize(m.nmp);
  m.layn.resize(m.nmp);
  for (int i = 0; i < 5; ++i) {
    for (int d = 0; d < 6; ++d) {
      const int k = i * 6 + d + 1;
      m.rr(1, k) = r[i];
      m.zz(k) = zz[d];
      m.layn(k) = la[d];
    }
  }
  return m;
}

void analysis(benchmark::State& state, model::base_kind base, double E_below) {
  const model::dyn_array m = pavement(base, E_below);
  model::mat1<double> dst1(m.nmp, 10);
  model::vec1<double> dssv(m.nmp);
  response::work_counts counts;
  long runs = 0;
  for (auto _ : state) {
    precise::kernel_pass_counted(m, 1, 0.15, dst1, dssv, counts, 1);
    benchmark::DoNotOptimize(dssv.data());
    ++runs;
  }
  const double responses = static_cast<double>(runs) * m.nmp;
  state.counters["evaluations"] = static_cast<double>(counts.integrand_evaluations) / responses;
  state.counters["solutions"] = static_cast<double>(counts.layer_solutions) / responses;
}

// The subgrade going on below 3.45 m (no interface there), elastic bedrock
// of 3000 MPa below it, and the rigid base.
BENCHMARK_CAPTURE(analysis, halfspace_subgrade, model::base_kind::halfspace, 60.0)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(analysis, halfspace_bedrock, model::base_kind::halfspace, 3000.0)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(analysis, rigid_bonded, model::base_kind::rigid_bonded, 0.0)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(analysis, rigid_smooth, model::base_kind::rigid_smooth, 0.0)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

// One layer solution alone, at 64 values of t: the five layers of the
// pavement, the last one a half-space or 1 m on the base.
void solution(benchmark::State& state, model::base_kind base) {
  model::dyn_array m = pavement(base, 60.0);
  if (base == model::base_kind::halfspace) m.nlays = 5;  // the half-space below 2.45 m
  model::vec1<double> slp(m.nlays);
  precise::stable_work w;
  std::vector<response::layer_coefficients> coef;
  for (auto _ : state) {
    for (int i = 1; i <= 64; ++i) {
      precise::stable_layers(m, slp, 0.15, 0.05 * i, 1.0, w, coef);
      benchmark::DoNotOptimize(coef.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

BENCHMARK_CAPTURE(solution, halfspace, model::base_kind::halfspace)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(solution, rigid_bonded, model::base_kind::rigid_bonded)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(solution, rigid_smooth, model::base_kind::rigid_smooth)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
