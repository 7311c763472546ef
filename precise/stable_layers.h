// The layer system at one transform parameter t, solved so that it stays
// accurate at large t and with slipping interfaces. The half-space's two
// decaying solutions are carried up layer by layer with the overflow-free
// transfer matrices and re-orthonormalised at every interface (Gram-Schmidt
// done twice), so the two columns never collapse onto one direction; the
// surface conditions are then solved on a well-conditioned basis and the
// coefficients recovered downwards through the kept triangles. One pass
// yields the coefficients of every layer. On a rigid base the start is
// instead the last layer's two solutions that meet the base's conditions,
// carried up to its top in closed form.
#pragma once

#include <array>
#include <vector>

#include "model/arrays.h"
#include "model/dyn_array.h"
#include "response/layer.h"

namespace precise {

// Work arrays of one solution, reused between solutions.
struct stable_work {
  std::vector<std::array<double, 8>> basis;  // (0..nlays-1) 4 x 2 basis at the bottom of layer j, row-major
  std::vector<std::array<double, 3>> tri;    // (1..nlays-1) r11, r12, r22 of the step through layer j
  std::array<double, 8> base{};               // on a rigid base: the last layer's coefficients (base_coefficients)
  std::vector<double> ef;                    // (1..nlays-1) exp(-2 t h) of layer j, for both sweeps
  // (2..nlays) 2 x 2 map g11, g12, g21, g22 of the columns across a
  // frictionless interface at the top of layer j (unused elsewhere).
  std::vector<std::array<double, 4>> gmap;
};

// The interface law U above = U below - s Trz applied to a 4 x 2 basis b of
// the states just below an interface (row-major), for compliance s in
// [0, inf]: b becomes a basis of the states just above, b_new = Js b G
// (stable_layers uses it for frictionless interfaces, whose Js has no
// finite matrix; finite compliances stay inside prod7 and prod8_ef). Its
// first column carries no shear, the second the shear, scaled by
// 1 / (1 + s |Trz| wd) so that a frictionless interface (s = inf) gives the
// free slip column -e1 / wd: nothing overflows, and the coefficients below
// follow forward as G c. wd weighs displacements against stresses.
void interface_step(std::array<double, 8>& b, double s, double wd, std::array<double, 4>& G);

// Coefficients (A, B, C, D) of every layer j = 1..nlays in its own depth (coef[j];
// coef[0] is unused), for
// surface stress Sz = q and Trz = qt (0 for a vertical load; a horizontal
// load's first harmonic has Sz = 0); slp(j) is the compliance of the
// interface at the top of layer j (inf: frictionless), lengths are thick / cr. In the half-space
// A = C = 0; on a rigid base (m.base) the last layer is finite, thick(nlays)
// thick, and its coefficients meet the base's conditions. With deepest in
// 1..nlays - 1 the downward recovery stops after that layer: coef[j] for
// j <= deepest only, the same doubles (a point near the surface needs no more).
void stable_layers(const model::dyn_array& m, const model::vec1<double>& slp, double cr,
                   double t, double q, stable_work& w,
                   std::vector<response::layer_coefficients>& coef, int deepest = 0,
                   double qt = 0);

}  // namespace precise
