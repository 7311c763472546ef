#include "engine/superpose.h"

#include <cmath>

namespace engine {

using model::dyn_array;
using model::result_arrays;

// Strain-energy densities of point j from the load-by-load cylindrical sum
// ddstsum and the volumetric strain ev.
void strain_energies(const dyn_array& m, result_arrays& r, int j, int la, double ev) {
  const double e = m.ee(la);
  const double nu = m.aanu(la);
  const auto& d = r.ddstsum;
  double k_bulk = 0;
  double pm = 0;
  double vol = 0;
  if (1 - 2.0 * nu == 0) {
    // Incompressible layer: the bulk modulus is unbounded and ev vanishes in
    // the limit; the mean stress comes from the stresses themselves.
    pm = (d(j, 4) + d(j, 5) + d(j, 6)) / 3.0;
    vol = 0;
  } else {
    k_bulk = e / ((1 - 2.0 * nu) * 3.0);
    pm = ev * k_bulk;
    vol = k_bulk * 0.5 * ev * ev;
  }
  r.enav(j, 1) = vol;
  r.enav(j, 2) = 0.5 * ((d(j, 10) - ev / 3.0) * (d(j, 4) - pm) +
                        (d(j, 11) - ev / 3.0) * (d(j, 5) - pm) +
                        (d(j, 12) - ev / 3.0) * (d(j, 6) - pm) + d(j, 7) * d(j, 13) +
                        d(j, 8) * d(j, 14) + d(j, 9) * d(j, 15));
  r.enav(j, 3) = r.enav(j, 1) + r.enav(j, 2);
}

// Boundary values of a surface point of the top layer: the contact pressure
// replaces the integrated sigma_z, the surface shears vanish.
void surface_treatment(const dyn_array& m, result_arrays& r, int j, int k, double dr) {
  const double a = m.radius(j);
  const double rd = dr;
  const double p = m.pp(j);
  double& sz = r.dst(k, 6);
  if (a > rd) {
    switch (m.nol) {
      case 3: sz = -p; break;
      case 2: sz = p * (-2.0) * (a * a - rd * rd) / (a * a); break;
      case 1: sz = p * a / (-2.0 * std::sqrt(a * a - rd * rd)); break;
      default: break;
    }
  } else if (a == rd) {
    switch (m.nol) {
      case 3: sz = -0.5 * p; break;
      case 2: sz = 0; break;
      case 1: sz = p * a / (-2.0 * std::sqrt(a * a - (rd - 0.001) * (rd - 0.001))); break;
      default: break;
    }
  } else {
    sz = 0;
  }
  r.dst(k, 8) = 0;
  r.dst(k, 9) = 0;
  r.st(k, 6) = sz;
  r.st(k, 8) = 0;
  r.st(k, 9) = 0;
}

}  // namespace engine
