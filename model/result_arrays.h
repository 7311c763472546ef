// Per-point working and result rows of a run. The driver owns the one
// instance; it and the strain/rotation/principal routines write it, the
// kernel never does. Columns of the 15-wide rows: 1-3 displacements (m),
// 4-9 stresses (MPa, tension positive), 10-15 strains (shear as engineering).
// Cylindrical rows (about the load's axis): u_r, u_theta, u_z, sigma_r,
// sigma_theta, sigma_z, tau_r-theta, tau_rz, tau_theta-z, then the strains in
// that order; Cartesian rows: u_x, u_y, u_z, sigma_x, sigma_y, sigma_z,
// tau_xy, tau_xz, tau_yz, then the strains. z and u_z point down.
// The short names are explained in ARCHITECTURE.md (Glossary).
#pragma once

#include "model/arrays.h"

namespace model {

struct result_arrays {
  mat1<double> dst1;     // (nmp, 10): current load's response, columns 1..9 used
  // dst: dst1 with values below 1e-10 in magnitude set to 0, strains added.
  mat1<double> dst;      // (nmp, 15): current load, cylindrical about its axis
  mat1<double> st;       // (nmp, 15): current load, x y z (dst rotated)
  mat1<double> stsum;    // (nmp, 15): st summed over loads
  mat1<double> ddstsum;  // (nmp, 15): dst summed over loads (energy formulas only)
  vec1<double> dssv;     // (nmp): current load's volumetric strain
  vec1<double> ddssv;    // (nmp): summed volumetric strain ("EPSv")
  mat1<double> enav;     // (nmp, 15): strain-energy densities, MPa: 1 volumetric,
                         // 2 distortional, 3 total; columns 4..15 stay 0
  vec1<double> x, y;     // (nmp): offset from the current load's centre, m (xx, yy)

  void allocate(int nmp) {
    dst1.resize(nmp, 10);
    dst.resize(nmp, 15);
    st.resize(nmp, 15);
    stsum.resize(nmp, 15);
    ddstsum.resize(nmp, 15);
    dssv.resize(nmp);
    ddssv.resize(nmp);
    enav.resize(nmp, 15);
    x.resize(nmp);
    y.resize(nmp);
  }
};

}  // namespace model
