// Cost of a horizontal load against a vertical one in the extended engine:
// the same pavement, load circle and 40 points (at the surface, near it, at
// and below the interfaces, from the axis to four radii), one thread, cold
// workspaces at every run (a fit's warm records would favour the vertical
// path, which keeps them between calls).
//
//   horizontal_bench --benchmark_repetitions=N [...]   (N > 1: also the fastest)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "precise/harmonic1.h"
#include "precise/precise_pass.h"

namespace {

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

model::input_model pavement(double P) {
  model::input_model in;
  in.layers = {{3000, 0.35, 150, 0}, {300, 0.4, 300, 0}, {60, 0.45, 0, 0}};
  in.loads = {{3, P, 150, 0, 0}};
  const double z[5] = {0, 20, 150, 450, 900};
  const int layer[5] = {1, 1, 2, 3, 3};
  for (int d = 0; d < 5; ++d)
    for (double x : {0.0, 75.0, 140.0, 160.0, 225.0, 300.0, 450.0, 600.0})
      in.points.push_back({layer[d], x, 0.0, z[d]});
  return in;
}

void analysis(benchmark::State& state, bool horizontal, bool spring) {
  const model::input_model in = pavement(horizontal ? 0.0 : 40.0);
  precise::extensions ext;
  if (horizontal) ext.qx = {8};
  if (spring) ext.spring = {0.5, std::nan(""), std::nan("")};
  engine::compute_options opt;
  opt.threads = 1;
  for (auto _ : state) {
    precise::release_kept_workspaces();
    const engine::responses r = precise::analyse_extended(in, ext, opt);
    benchmark::DoNotOptimize(r.values.row(1));
  }
  state.counters["per_point_us"] = benchmark::Counter(
      static_cast<double>(in.points.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
}

void BM_vertical(benchmark::State& s) { analysis(s, false, false); }
void BM_horizontal(benchmark::State& s) { analysis(s, true, false); }
void BM_vertical_spring(benchmark::State& s) { analysis(s, false, true); }
void BM_horizontal_spring(benchmark::State& s) { analysis(s, true, true); }

}  // namespace

BENCHMARK(BM_vertical)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_horizontal)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_vertical_spring)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_horizontal_spring)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

BENCHMARK_MAIN();
