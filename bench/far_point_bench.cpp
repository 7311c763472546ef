// Cost of points far from the load in the extended kernel pass: the
// 3000 / 300 / 50 MPa pavement (150 and 300 mm) under one 150 mm load, four
// points (surface, 75 mm, top of the base, 1 m deep) at one distance, on one
// thread. From 20 load radii the transform integrals are summed over the half
// periods of J(t r) (numeric/hankel_far.h); nearer, the double-exponential rule.
//
//   far_point_bench --benchmark_repetitions=N [...]   (N > 1: also the fastest)
//
// Counters per response: integrand evaluations and layer solutions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "model/dyn_array.h"
#include "precise/harmonic1.h"
#include "precise/precise_pass.h"

namespace {

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

model::dyn_array pavement(double distance) {
  model::dyn_array m;
  m.nlays = 3;
  m.nol = 3;
  m.ee.resize(3);
  m.aanu.resize(3);
  m.alfa.resize(3);
  m.thick.resize(2);
  const double E[3] = {3000, 300, 50}, nu[3] = {0.35, 0.4, 0.45};
  for (int j = 1; j <= 3; ++j) {
    m.ee(j) = E[j - 1];
    m.aanu(j) = nu[j - 1];
  }
  m.thick(1) = 0.15;
  m.thick(2) = 0.3;
  const double zz[4] = {0, 0.075, 0, 0.55};
  const int la[4] = {1, 1, 2, 3};
  m.nlds = 1;
  m.nmp = 4;
  m.pp.resize(1);
  m.radius.resize(1);
  m.pp(1) = 0.7;
  m.radius(1) = 0.15;
  m.rr.resize(1, m.nmp);
  m.zz.resize(m.nmp);
  m.layn.resize(m.nmp);
  for (int k = 1; k <= 4; ++k) {
    m.rr(1, k) = distance;
    m.zz(k) = zz[k - 1];
    m.layn(k) = la[k - 1];
  }
  return m;
}

void far_point(benchmark::State& state, double distance) {
  const model::dyn_array m = pavement(distance);
  model::mat1<double> dst1(m.nmp, 10);
  model::vec1<double> dssv(m.nmp);
  response::work_counts counts;
  long runs = 0;
  for (auto _ : state) {
    precise::release_kept_workspaces();  // every run from a cold start
    precise::kernel_pass_counted(m, 1, 0.15, dst1, dssv, counts, 1);
    benchmark::DoNotOptimize(dssv.data());
    ++runs;
  }
  const double responses = static_cast<double>(runs) * m.nmp;
  state.counters["evaluations"] = static_cast<double>(counts.integrand_evaluations) / responses;
  state.counters["solutions"] = static_cast<double>(counts.layer_solutions) / responses;
}

// The same four points under a horizontal force alone (10 kN along the
// line to the points): the whole extended analysis, per point.
void far_horizontal(benchmark::State& state, double distance) {
  model::input_model in;
  in.layers = {{3000, 0.35, 150, 0}, {300, 0.4, 300, 0}, {50, 0.45, 0, 0}};
  in.loads = {{3, 0, 150, 0, 0}};
  in.points = {{1, distance * 1000, 0, 0}, {1, distance * 1000, 0, 75}, {2, distance * 1000, 0, 150},
               {3, distance * 1000, 0, 1450}};
  precise::extensions ext;
  ext.qx = {10};
  engine::compute_options opt;
  opt.threads = 1;
  for (auto _ : state) {
    precise::release_kept_workspaces();
    const engine::responses r = precise::analyse_extended(in, ext, opt);
    benchmark::DoNotOptimize(r.values.row(1));
  }
  state.counters["per_point_us"] = benchmark::Counter(
      static_cast<double>(in.points.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(far_horizontal, de_2_9m, 2.9)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(far_horizontal, far_3m, 3.0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(far_horizontal, far_30m, 30.0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(far_horizontal, far_300m, 300.0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(far_horizontal, far_10km, 10000.0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

BENCHMARK_CAPTURE(far_point, near_0_3m, 0.3)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(far_point, de_2_9m, 2.9)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(far_point, far_3m, 3.0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(far_point, far_30m, 30.0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(far_point, far_300m, 300.0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(far_point, far_10km, 10000.0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
