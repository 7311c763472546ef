// The per-point steps of a run between the kernel and the reports: cleaning
// of round-off residue, the boundary values of surface points, and the
// strain-energy densities of the superposed state.
#pragma once

#include <cmath>

#include "model/dyn_array.h"
#include "model/result_arrays.h"

namespace engine {

// Cylindrical values below 1e-10 in magnitude are quadrature noise of
// components that vanish; exactly 1e-10 is kept.
inline double clean_tiny(double v) { return std::fabs(v) < 1.0e-10 ? 0.0 : v; }

// Strain-energy densities enav(j, 1..3) of point j in working layer la, from
// ddstsum and the volumetric strain ev.
void strain_energies(const model::dyn_array& m, model::result_arrays& r, int j, int la, double ev);

// Surface point k of the top layer under load j at distance dr (m): the
// contact pressure replaces the integrated sigma_z, the surface shears vanish.
void surface_treatment(const model::dyn_array& m, model::result_arrays& r, int j, int k, double dr);

}  // namespace engine
