// The antiplane (SH) layer system of a horizontal load's first harmonic at
// one transform parameter t: the displacement V across the wave vector and
// the shear stress Tv = mu dV/dz, decoupled from the P-SV system. In a layer
// of thickness h, V = A exp(-t (h - z)) + B exp(-t z) at local depth z, so
// neither term grows; the half-space has B alone. The one solution that
// meets the conditions below is carried up as a normalised 2-vector, the
// scale factors kept per layer, so nothing overflows at any t h; interfaces
// follow the same law as the P-SV system (V above = V below - s Tv, s in
// [0, inf]).
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "model/arrays.h"
#include "model/dyn_array.h"

namespace precise {

struct sh_work {
  std::vector<std::array<double, 2>> bottom;  // (1..nlays) normalised state at the bottom of layer j
  std::vector<double> grow;     // (1..nlays) norm of the carried state at the top of layer j
  std::vector<double> slipnorm;  // (2..nlays) norm after the interface at the top of layer j (0: frictionless)
  std::vector<double> ef;        // (1..nlays) exp(-t h) of layer j
};

// A and B (sh[j] = {A, B}) of every layer j = 1..nlays for Tv = 1 at the
// surface; slp and lengths as in stable_layers. With deepest in 1..nlays - 1
// only layers 1..deepest.
void sh_layers(const model::dyn_array& m, const model::vec1<double>& slp, double cr, double t,
               sh_work& w, std::vector<std::array<double, 2>>& sh, int deepest = 0);

// V and Tv at local depth z of a layer of thickness h (h <= 0: the half-space).
inline void sh_state(const std::array<double, 2>& c, double t, double z, double h, double mu,
                     double& V, double& Tv) {
  const double eb = std::exp(-(t * z));
  const double ea = h > 0 ? std::exp(-(t * (h - z))) : 0.0;
  V = c[0] * ea + c[1] * eb;
  Tv = mu * t * (c[0] * ea - c[1] * eb);
}

}  // namespace precise
