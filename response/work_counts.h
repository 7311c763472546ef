// What a kernel pass did, summed over its calls: the figures the benchmarks
// and the tests of reuse read, the same for both methods.
#pragma once

namespace response {

struct work_counts {
  long long responses = 0;              // load x point responses
  long long integrand_evaluations = 0;  // integrand values asked for by the quadratures
  long long point_nodes = 0;            // distinct nodes of a point, integrands formed
  long long layer_solutions = 0;        // solutions of the layer system
  long long layer_fixes = 0;            // fix2 calls of the original method (one per layer with points)
  long long angle_evaluations = 0;      // nodes of the extended engine's half-space closed forms

  work_counts& operator+=(const work_counts& o) {
    responses += o.responses;
    integrand_evaluations += o.integrand_evaluations;
    point_nodes += o.point_nodes;
    layer_solutions += o.layer_solutions;
    layer_fixes += o.layer_fixes;
    angle_evaluations += o.angle_evaluations;
    return *this;
  }
};

}  // namespace response
