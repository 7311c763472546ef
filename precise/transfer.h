// Layer matrices written in e_f = exp(-2 t h) instead of exp(2 t h): the same
// entries as the scaled inverse and the scaled transfer matrix of a layer,
// but nothing overflows, so thick layers and large t need no cut-off.
#pragma once

#include <array>

#include "model/dyn_array.h"
#include "response/layer.h"

namespace precise {

// exp(-t h) S(h)^-1 of a layer of thickness h; the growing coefficients
// (rows 1 and 3) carry e_f.
void prod6_ef(response::mat4& V, double t, double h, double nu, double E);

// e_f = exp(-2 t h) as prod6_ef and prod8_ef form it, for a caller that
// needs both matrices of one layer at one t.
double layer_ef(double t, double h);
// prod6_ef with e_f given (layer_ef(t, h)).
void prod6_ef(response::mat4& V, double t, double h, double nu, double E, double ef);

// exp(-t h) Js S(0) S(h)^-1: bottom of a layer to just above its top
// interface of compliance s.
void prod8_ef(response::mat4& P, double t, double h, double nu, double E, double s);
// prod8_ef with e_f given (layer_ef(t, h)).
void prod8_ef(response::mat4& P, double t, double h, double nu, double E, double s, double ef);

// The coefficients of a layer of thickness h on a rigid base that meet the
// base's conditions at its bottom, as a 4 x 2 matrix K (row-major, rows A, B,
// C, D): column 1 for (B, D) = (1, 0), column 2 for (0, 1), the growing
// coefficients A and C carrying e_f as in prod6_ef. Bonded: U = W = 0;
// smooth: W = 0 and Trz = 0. Parametrised by the decaying coefficients, the
// 2 x 2 solve for A and C has a constant determinant at every t h, and
// prod7 K is the base's subspace carried up to the layer's top with nothing
// lost. (prod8_ef times the base's unit columns spans the same subspace, but
// its (B, D) part has condition ~ (t h)^2: thick layers would lose digits.)
void base_coefficients(std::array<double, 8>& K, model::base_kind base, double t, double h,
                       double nu);

}  // namespace precise
