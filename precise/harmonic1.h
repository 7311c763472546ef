// A horizontal surface load: a uniform shear traction over a load's circle,
// of any direction. Its response is the first circumferential harmonic about
// the load's axis. In the transform domain the traction's component along
// the wave vector drives the P-SV system (the same 4 x 4 layer system as a
// vertical load, with unit surface shear instead of unit pressure), the
// component across it the antiplane SH system (sh_layers); back in space
// the angle average over the wave vector turns them into Hankel integrals
// with J0, J1, J2 and J3 of t r, nine per point, whose angle factors
// (cos theta, cos 2 theta, ...) are exact. Displacements, stresses and
// strains come out in the x, y axes and add to those of the vertical loads.
//
// Shear-spring interfaces (tau = k times the jump of the horizontal
// displacement) act through the interface compliance 1 / k of both systems,
// for vertical and horizontal loads alike.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/analyse.h"
#include "model/dyn_array.h"
#include "model/input_model.h"
#include "precise/load_response.h"
#include "precise/node_cache.h"
#include "precise/sh_layers.h"
#include "precise/stable_layers.h"
#include "response/kernel_state.h"

namespace precise {

// What the console's model cannot state: horizontal forces and shear springs.
struct extensions {
  std::vector<double> qx, qy;  // per load, kN along +x, +y (empty: none)
  // Per layer as given (top first): stiffness of the interface below it,
  // MPa/mm; NaN: none, the slip rate applies. Empty: no springs.
  std::vector<double> spring;
};

// Refuses what extensions cannot mean (model::input_failure with the field
// named): springs not finite or negative, with a slip rate, below the last
// layer; forces not finite; sizes that do not match the model.
void check_extensions(const model::input_model& in, const extensions& ext);

// The springs per working layer j = 1..nlays (index j; the interface below
// working layer j), NaN where none; on a layer split into sublayers, the
// deepest one carries it. Empty if ext has none.
std::vector<double> working_springs(const model::dyn_array& m, const extensions& ext);

// k.slp(j) = the compliance 1 / k of a spring interface at the top of layer
// j, over cr (inf for k = 0: frictionless); other interfaces as they were.
void apply_springs(const std::vector<double>& springs, response::kernel_state& k);

// Work arrays and the records a thread keeps for one horizontal load: per
// quadrature node id of each table, the load factor and both layer
// solutions (valid while the profile, compliances and load are the same),
// and the nine integrand values of the current point. Points of layer 1
// (the half-space subtracted) integrate with the vertical path's table;
// deeper points, whose integrands decay only like exp(-t Z) and whose
// in-plane stresses are differences of several integrals, with a tighter one.
struct h1_workspace {
  h1_workspace();
  stable_work stable;
  std::vector<response::layer_coefficients> coef;
  sh_work sh;
  std::vector<std::array<double, 2>> shc;
  response::load_key key;  // what the records are valid for
  struct slot {
    std::uint32_t load_gen, point_gen;
    std::int32_t load_at, point_at;
  };
  struct node_store {
    const std::vector<double>* de_table = nullptr;
    response::id_blocks<slot> slots;
    std::uint32_t load_gen = 0, point_gen = 0;
    std::vector<double> load_store;
  };
  node_store stores[2];  // [0] layer 1, [1] the layers below
  std::vector<std::array<double, 9>> point_values;
  std::vector<double> scratch;
  int layers_wanted = 0;
  response::work_counts counts;
};

// Values of a point, in the x, y axes: ux, uy, uz (m), sxx, syy, szz, sxy,
// sxz, syz (MPa), exx, eyy, ezz, gxy, gxz, gyz (engineering shears), ev.
using point_values16 = std::array<double, 16>;

// The response at point k to the horizontal force (qx, qy) kN spread over
// load j's circle; springs as working_springs gives them (null: none).
void horizontal_response(const model::dyn_array& m, int j, int k, double maxrad, double qx,
                         double qy, const std::vector<double>* springs, h1_workspace& w,
                         point_values16& out);

// A whole analysis of the extended engine with extensions: the input checks,
// the vertical loads by kernel_pass_counted (springs included), then the
// horizontal ones added point by point. With horizontal forces the strain
// energies are those of the superposed state. which = deflection: only the
// uz column is meant (the others are not filled).
engine::responses analyse_extended(const model::input_model& in, const extensions& ext,
                                   const engine::compute_options& opt,
                                   integrals which = integrals::all);

}  // namespace precise
