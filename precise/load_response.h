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
//  - a point at least far_distance load radii from the axis sums all seven
//    integrals over the half periods of J(t r) with an Euler transformation
//    of the partial sums (numeric/hankel_far.h): exact at any distance, where
//    the double-exponential rule of frequency 1 loses digits from ~60 load
//    radii (1e-7 at 100, O(1) from 150).
// Thread-safe: all state is in the arguments.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "model/arrays.h"
#include "model/dyn_array.h"
#include "precise/node_cache.h"
#include "precise/stable_layers.h"
#include "response/kernel_state.h"
#include "response/layer.h"
#include "response/work_counts.h"

namespace precise {

// From this distance, in load radii, a point is a far point (above); the far
// sum is exact to ~1e-11 of each family from here on, the double-exponential
// rule to ~1e-11 below it.
inline constexpr double far_distance = 20;

// The quadrature table of a profile on a rigid base: the faithful table's
// tolerance 1e-8 leaves 1e-10..2e-7 of a family there (its integrands reach
// t = 0 with a finite, structured value), this one's 1e-12 below 1e-13, for
// about twice the nodes. Built once per process, read-only after.
const std::vector<double>& base_de_table();


// Quadrature table, work arrays and what the points of a load share, kept
// by quadrature node id (node_cache): every quadrature takes its nodes from
// the one table, so points and integrals meet the same t values again.
//  - per load and node: the pressure transform, the half-space terms that a
//    near-surface point subtracts and the layer solution for unit surface
//    stress (every layer), valid while the profile, cr, the compliances and
//    the load are the same;
//  - per distance from the load axis and node: J0 and J1 of t r, for the
//    next point at the same distance (a column of points);
//  - per point and node: the seven integrand values.
// The storage stays from point to point and load to load; nothing is
// allocated per node once the thread has met the table's ids.
struct workspace {
  workspace();
  // depth points into depths: moves keep it, copies would not.
  workspace(const workspace&) = delete;
  workspace& operator=(const workspace&) = delete;
  workspace(workspace&&) = default;
  workspace& operator=(workspace&&) = default;

  const std::vector<double>* de_table;  // response::shared_de_table(), or base_de_table()
  // The other table and its nodes: a profile on a rigid base is integrated
  // to a tighter tolerance (base_de_table); switching swaps the two. The
  // rigid base's table is built only when a profile first needs it (null
  // until then).
  const std::vector<double>* other_table;
  node_cache other_nodes;
  stable_work stable;
  std::vector<response::layer_coefficients> coef;
  response::work_counts counts;

  response::load_key key;  // what the load records are valid for
  std::uint64_t dr_bits = 0;  // distance whose Bessel values the slots hold
  bool have_dr = false;

  node_cache nodes;
  std::uint32_t load_gen = 0, point_gen = 0, dr_gen = 0;
  std::vector<double> load_store;  // records of load_record_size() doubles
  std::vector<std::array<double, 8>> point_values;  // integrands [1..7] of the point's nodes
  std::vector<double> scratch;  // the load record of a node without id
  // Layers whose coefficients a new load record gets at least (the caller's
  // deepest point layer, so that deeper points need no second solution).
  int layers_wanted = 0;
  // Shear springs per working layer (working_springs), null: none.
  const std::vector<double>* springs = nullptr;

  // Depth terms of the kernels (all but the Bessel factors and the distance
  // from the axis) per node for the points of one layer and depth of the
  // current load, so that the next point at that depth (the next column)
  // only multiplies. The caller sets share_depth for a point whose depth
  // recurs in the load; at most response::max_shared_depths depths are kept
  // per load.
  bool share_depth = false;
  struct depth_class {
    int la = 0;
    std::uint64_t dz_bits = 0;
    bool deflection_only = false;  // the records hold only the u_z kernel
    std::uint32_t gen = 0;  // of the index, for the load that made it
    id_index index;
    std::vector<double> records;
  };
  std::vector<depth_class> depths;
  std::size_t depths_used = 0;  // of the current load
  depth_class* depth = nullptr;  // of the current point, null: none
};

// Which transform integrals a call evaluates. deflection: only that of u_z,
// resp(3); the other entries are 0. Its quadrature meets the same nodes with
// the same load records, Bessel values and kernel, so u_z has the bits of
// the full evaluation.
enum class integrals { all, deflection };

// resp(1..10) as response::load_response: u_r, 0, u_z (m), sigma_r,
// sigma_theta, sigma_z, 0, tau_rz, 0 (MPa), volumetric strain. Reads the
// per-call scalars of k and rewrites k.slp.
void load_response(const model::dyn_array& m, response::kernel_state& k,
                   model::vec1<double>& resp, workspace& w, integrals which = integrals::all);

// The same with a workspace of its own.
void load_response(const model::dyn_array& m, response::kernel_state& k,
                   model::vec1<double>& resp, integrals which = integrals::all);

}  // namespace precise
