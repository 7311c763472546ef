// The response of the layered half-space at one point to one circular load,
// accurate to the printed digits at every point: the same inputs, the same
// seven transform integrals and the same ten outputs as
// response::load_response, but
//  - the layer system is solved with the orthonormalised, overflow-free
//    solution (stable_layers), once per transform parameter for all layers
//    and all seven integrals;
//  - a point of the top layer at or near the surface integrates only the
//    difference from the homogeneous half-space of the top layer's material,
//    which decays like exp(-t (2 h1 - dz)), and adds the half-space back in
//    closed form;
//  - every other point integrates once and undamped: its integrand decays
//    like exp(-t Z), Z the depth below the surface.
// Thread-safe: all state is in the arguments.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "model/arrays.h"
#include "model/dyn_array.h"
#include "precise/stable_layers.h"
#include "response/kernel_state.h"
#include "response/layer.h"

namespace precise {

// Work counts, summed over calls.
struct cost {
  long integrand_evaluations = 0;  // integrand values asked for by the quadratures
  long layer_solutions = 0;        // solutions of the layer system
  long angle_evaluations = 0;      // nodes of the half-space closed forms
};

// Quadrature table, work arrays, and the layer solutions by transform
// parameter of the current load: every quadrature takes its nodes from the
// one table, so points and integrals meet the same t values again. A
// solution is kept for unit surface stress and serves every point of the
// load; the store is emptied when the model, cr or the compliances change.
struct workspace {
  workspace();

  std::vector<double> de_table;
  stable_work stable;
  std::vector<response::layer_coefficients> coef;
  cost counts;

  // Store of solutions: coefficients of every layer for q = 1.
  const model::dyn_array* model = nullptr;
  double cr = 0;
  std::vector<double> slp;
  std::unordered_map<std::uint64_t, std::size_t> index;
  std::vector<double> store;
  // Integrand values of the current point by t.
  std::unordered_map<std::uint64_t, std::array<double, 8>> values;
};

// resp(1..10) as response::load_response: u_r, 0, u_z (m), sigma_r,
// sigma_theta, sigma_z, 0, tau_rz, 0 (MPa), volumetric strain. Reads the
// per-call scalars of k and rewrites k.slp.
void load_response(const model::dyn_array& m, response::kernel_state& k,
                   model::vec1<double>& resp, workspace& w);

// The same with a workspace of its own.
void load_response(const model::dyn_array& m, response::kernel_state& k,
                   model::vec1<double>& resp);

}  // namespace precise
