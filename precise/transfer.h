// Layer matrices written in e_f = exp(-2 t h) instead of exp(2 t h): the same
// entries as the scaled inverse and the scaled transfer matrix of a layer,
// but nothing overflows, so thick layers and large t need no cut-off.
#pragma once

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

}  // namespace precise
